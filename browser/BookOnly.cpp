#include "browser/BookOnly.h"

#include "platform/ShellOpen.h"

#include <filesystem>
#include <glib.h>
#include <string>
#include <webkit2/webkit2.h>

namespace browser {

namespace {

// The most refusals told of for one document; a page that asks in a loop
// must not flood the log.
constexpr int kToldPerDocument = 20;

std::string Rule(const std::string& filter, const char* action, const char* types = nullptr) {
    std::string escaped;
    for (char c : filter) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    std::string trigger = "\"url-filter\":\"" + escaped + "\"";
    if (types != nullptr)
        trigger += std::string(",\"resource-type\":[\"") + types + "\"]";
    return "{\"trigger\":{" + trigger + "},\"action\":{\"type\":\"" + action + "\"}}";
}

std::string OwnPrefix(int ownPort) {
    return "http://127.0.0.1:" + std::to_string(ownPort) + "/";
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

} // namespace

std::string BookOnlyRules(int ownPort) {
    // Everything, then back in: the book's server (by the one address the
    // view is given for it, never a name) and the addresses that name no
    // place at all. The engine writes addresses with the scheme and host in
    // lower case.
    std::string rules = "[" + Rule(".*", "block");
    if (ownPort > 0)
        rules +=
            "," + Rule("^http://127\\.0\\.0\\.1:" + std::to_string(ownPort) + "/", "ignore-previous-rules");
    // The engine's own viewer of PDF pages comes from inside the engine.
    for (const char* own : {"^data:", "^blob:", "^about:", "^webkit-pdfjs-viewer:"})
        rules += "," + Rule(own, "ignore-previous-rules");
    // A page's new window loads nothing in the view: it is the host's to
    // hand on (or not), which it cannot when the engine drops it first.
    rules += "," + Rule(".*", "ignore-previous-rules", "popup");
    return rules + "]";
}

int OwnServerPort(std::string_view address) {
    constexpr std::string_view kPrefix = "http://127.0.0.1:";
    if (address.substr(0, kPrefix.size()) != kPrefix)
        return 0;
    int port = 0;
    for (char c : address.substr(kPrefix.size())) {
        if (c < '0' || c > '9')
            break;
        port = port * 10 + (c - '0');
        if (port > 65535)
            return 0;
    }
    return port;
}

Reach NavigationReach(std::string_view address, int ownPort) {
    if (ownPort > 0 && address.substr(0, OwnPrefix(ownPort).size()) == OwnPrefix(ownPort))
        return Reach::Book;
    for (std::string_view own : {"about:", "data:", "blob:", "webkit-pdfjs-viewer:"}) {
        if (StartsWithIgnoreCase(address, own))
            return Reach::Book;
    }
    for (std::string_view out : {"http://", "https://", "mailto:"}) {
        if (StartsWithIgnoreCase(address, out))
            return Reach::Desktop;
    }
    return Reach::Refused;
}

std::optional<std::string> BookPlace(std::string_view address, int ownPort) {
    const std::string prefix = OwnPrefix(ownPort);
    if (ownPort <= 0 || address.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::string place(address.substr(prefix.size() - 1));
    gchar* decoded = g_uri_unescape_string(place.c_str(), nullptr);
    std::string result = decoded != nullptr && g_utf8_validate(decoded, -1, nullptr) ? decoded : place;
    g_free(decoded);
    return result;
}

struct TBookOnlyGuard::State {
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitUserContentFilterStore* store = nullptr;
    GCancellable* cancel = g_cancellable_new();
    int port = 0;
    bool started = false;
    bool ready = false;
    int told = 0; // refusals told of since the document started
    std::string pending;
    std::string temporary; // the rules' folder when the cache folder cannot take them

    void Ready() {
        ready = true;
        if (!pending.empty())
            webkit_web_view_load_uri(view, pending.c_str());
        pending.clear();
    }

    void Tell(const char* what, const char* uri) {
        if (told > kToldPerDocument)
            return;
        const char* page = webkit_web_view_get_uri(view);
        if (told++ == kToldPerDocument)
            g_warning("%s: more refusals of this page are not told", page);
        else
            g_warning("%s: %s %s", page != nullptr ? page : "", what, uri);
    }
};

namespace {

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
    // A new window is the host's to decide (the view's "create").
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    auto* state = static_cast<TBookOnlyGuard::State*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri == nullptr)
        return FALSE;
    switch (NavigationReach(uri, state->port)) {
    case Reach::Book:
        return FALSE;
    case Reach::Desktop:
        // Once per gesture of the reader; a page's script alone opens nothing.
        if (!platform::ShellOpenForPage(uri))
            state->Tell("a way out of the book without a click of the reader (or that the desktop cannot "
                        "open) is refused:",
                        uri);
        break;
    case Reach::Refused:
        state->Tell("only web and mail addresses open outside the book; refused:", uri);
        break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED)
        static_cast<TBookOnlyGuard::State*>(data)->told = 0;
}

} // namespace

TBookOnlyGuard::TBookOnlyGuard(WebKitWebView* view, WebKitUserContentManager* content,
                               const std::string& storeFolder)
    : state_(std::make_shared<State>()) {
    state_->view = view;
    state_->content = content;
    g_mkdir_with_parents(storeFolder.c_str(), 0700);
    state_->store = webkit_user_content_filter_store_new(storeFolder.c_str());
    // Before the handlers of the view's own policy.
    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), state_.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), state_.get());
}

TBookOnlyGuard::~TBookOnlyGuard() {
    g_cancellable_cancel(state_->cancel);
    g_signal_handlers_disconnect_by_data(state_->view, state_.get());
    if (!state_->temporary.empty()) {
        // The engine has read what it needs of the rules' file.
        webkit_user_content_filter_store_remove(state_->store, "book-only", nullptr, nullptr, nullptr);
        std::error_code error;
        std::filesystem::remove_all(state_->temporary, error);
    }
    g_object_unref(state_->store);
    g_object_unref(state_->cancel);
}

int TBookOnlyGuard::Port() const {
    return state_->port;
}

void TBookOnlyGuard::Refused(const std::string& address) {
    state_->Tell("a request outside the book is refused:", address.c_str());
}

void TBookOnlyGuard::Load(const std::string& address) {
    State& s = *state_;
    if (s.ready) {
        webkit_web_view_load_uri(s.view, address.c_str());
        return;
    }
    s.pending = address;
    if (s.started)
        return;
    s.started = true;
    s.port = OwnServerPort(address);
    SaveRules(state_);
}

void TBookOnlyGuard::SaveRules(const std::shared_ptr<State>& state) {
    const std::string rules = BookOnlyRules(state->port);
    GBytes* source = g_bytes_new(rules.data(), rules.size());
    // The state outlives a browser destroyed while the rules are made: the
    // answer then finds it cancelled.
    auto* keep = new std::shared_ptr<State>(state);
    webkit_user_content_filter_store_save(
        state->store, "book-only", source, state->cancel,
        [](GObject* store, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(data));
            GError* error = nullptr;
            WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
            State& s = **held;
            if (g_cancellable_is_cancelled(s.cancel)) {
                if (filter != nullptr)
                    webkit_user_content_filter_unref(filter);
                g_clear_error(&error);
                return;
            }
            if (filter != nullptr) {
                webkit_user_content_manager_add_filter(s.content, filter);
                webkit_user_content_filter_unref(filter);
                s.Ready();
            } else if (s.temporary.empty()) {
                // The cache folder cannot take them: a folder of the
                // reader's own under the temporary folder, for this run.
                gchar* folder = g_dir_make_tmp("folioquay-rules-XXXXXX", nullptr);
                g_warning("the rules that keep pages to the book cannot be made in the cache folder (%s); "
                          "they are made in %s",
                          error != nullptr ? error->message : "", folder != nullptr ? folder : "(none)");
                if (folder != nullptr) {
                    s.temporary = folder;
                    g_free(folder);
                    g_object_unref(s.store);
                    s.store = webkit_user_content_filter_store_new(s.temporary.c_str());
                    SaveRules(*held);
                }
            } else {
                // Without the rules the view would reach beyond the book:
                // it loads nothing.
                g_warning("the rules that keep pages to the book cannot be made (%s); no page is loaded",
                          error != nullptr ? error->message : "");
            }
            g_clear_error(&error);
        },
        keep);
    g_bytes_unref(source);
}

} // namespace browser
