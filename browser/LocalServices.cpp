/*
 * Keeps pages away from loopback services other than the book's own server, in two layers that
 * share one state object. The first address given to Load yields the server's port; from it a JSON
 * rule list is built and compiled asynchronously into a content filter. Addresses that arrive
 * meanwhile wait in the state, and the latest is loaded once the compile has ended. Alongside, a
 * decide-policy handler compares navigations and new windows with the same port and refuses those
 * that lead to another local service.
 */
#include "browser/LocalServices.h"

#include <cstdlib>
#include <glib.h>
#include <string>
#include <webkit2/webkit2.h>

namespace browser {

namespace {

// A scheme, then an optional user part, as the engine writes addresses.
constexpr const char* kStart = "^[a-z][a-z0-9+.-]*://([^/@]*@)?";

// The filter is a regular expression inside a JSON string, so a backslash or quote in it gets
// another backslash: 127\. is written as 127\\. and the JSON parser turns it back. The action is
// inserted as it is and must be a plain word.
std::string Rule(const std::string& filter, const char* action) {
    std::string escaped;
    for (char c : filter) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    return "{\"trigger\":{\"url-filter\":\"" + escaped + "\"},\"action\":{\"type\":\"" + action + "\"}}";
}

// Whether the navigation's address is a loopback service other than ours.
bool IsOtherLocalService(const char* uri, int ownPort) {
    if (uri == nullptr)
        return false;
    // GLib gives an IPv6 host without its brackets, and -1 as the port of an address that names
    // none.
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr)
        return false;
    // Copied before the unref below, because the strings belong to the parsed address.
    std::string host = g_uri_get_host(parsed) != nullptr ? g_uri_get_host(parsed) : "";
    const int port = g_uri_get_port(parsed);
    const std::string scheme = g_uri_get_scheme(parsed) != nullptr ? g_uri_get_scheme(parsed) : "";
    g_uri_unref(parsed);
    for (char& c : host)
        c = g_ascii_tolower(c);
    // A final dot only marks a name as fully qualified, so "localhost." has to compare equal to
    // "localhost".
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    // ".localhost" has ten characters; asking for more than ten keeps the subtraction from
    // wrapping and requires something before the dot, as in "a.localhost". In the mapped forms 7f
    // is 127 in hexadecimal: ::ffff:7f00:1 is 127.0.0.1.
    const bool loopback = host.rfind("127.", 0) == 0 || host == "localhost" ||
                          (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0) ||
                          host == "::1" || host == "::" || host == "0.0.0.0" ||
                          host.rfind("::ffff:7f", 0) == 0 || host.rfind("::ffff:127.", 0) == 0;
    if (!loopback)
        return false;
    // With ownPort 0, when the first address named no server, no loopback address counts as the
    // book's.
    const bool ours =
        scheme == "http" && port == ownPort && ownPort > 0 && (host == "127.0.0.1" || host == "localhost");
    return !ours;
}

} // namespace

std::string LocalServiceRules(int ownPort) {
    const std::string start = kStart;
    std::string rules = "[";
    // The closing [:/?#] ends the host name, so localhost.example.org is not caught. The pattern
    // with "1?" covers both [::] and [::1].
    for (const char* host : {"127\\.[0-9]+\\.[0-9]+\\.[0-9]+[:/?#]", "([^/:@]*\\.)?localhost\\.?[:/?#]",
                             "\\[::1?\\]", "\\[::ffff:7f", "\\[::ffff:127\\.", "0\\.0\\.0\\.0[:/?#]"})
        rules += Rule(start + host, "block") + ",";
    const std::string port = std::to_string(ownPort);
    rules += Rule("^http://127\\.0\\.0\\.1:" + port + "/", "ignore-previous-rules") + ",";
    rules += Rule("^http://localhost:" + port + "/", "ignore-previous-rules") + "]";
    return rules;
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
        // Tested after each digit, so the value cannot grow past 655359 and overflow the int.
        if (port > 65535)
            return 0;
    }
    return port;
}

// The view and the content manager are borrowed; the store and the cancellable are released by the
// guard's destructor. started means the compile was requested, ready that it has ended, and
// pending holds the last address asked for in between.
struct TLocalServiceGuard::State {
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitUserContentFilterStore* store = nullptr;
    GCancellable* cancel = g_cancellable_new();
    int port = 0;
    bool started = false;
    bool ready = false;
    std::string pending;

    void Ready() {
        ready = true;
        if (!pending.empty())
            webkit_web_view_load_uri(view, pending.c_str());
        pending.clear();
    }
};

namespace {

// FALSE leaves the decision to the next handler or the engine's default; TRUE ends it here.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* state = static_cast<TLocalServiceGuard::State*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (!IsOtherLocalService(uri, state->port))
        return FALSE;
    g_log("folioquay", G_LOG_LEVEL_WARNING, "a page's way to another service of this machine is refused: %s",
          uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

} // namespace

TLocalServiceGuard::TLocalServiceGuard(WebKitWebView* view, WebKitUserContentManager* content,
                                       const std::string& storeFolder)
    : state_(std::make_shared<State>()) {
    state_->view = view;
    state_->content = content;
    g_mkdir_with_parents(storeFolder.c_str(), 0700);
    state_->store = webkit_user_content_filter_store_new(storeFolder.c_str());
    // Before the handlers of the view's own policy.
    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), state_.get());
}

// Cancelling tells a compile still running to leave the view and the content manager alone. The
// signal handler holds a bare pointer to the state, so it must be disconnected here, while the
// view still exists.
TLocalServiceGuard::~TLocalServiceGuard() {
    g_cancellable_cancel(state_->cancel);
    g_signal_handlers_disconnect_by_data(state_->view, state_.get());
    g_object_unref(state_->store);
    g_object_unref(state_->cancel);
}

// The port comes from the first address alone; later calls replace pending or load directly,
// without new rules.
void TLocalServiceGuard::Load(const std::string& address) {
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
    const std::string rules = LocalServiceRules(s.port);
    // g_bytes_new copies the text, since the local string is gone before the compile ends.
    GBytes* source = g_bytes_new(rules.data(), rules.size());
    // The state outlives a browser destroyed while the rules are made: the
    // answer then finds it cancelled.
    auto* keep = new std::shared_ptr<State>(state_);
    webkit_user_content_filter_store_save(
        s.store, "local-services", source, s.cancel,
        [](GObject* store, GAsyncResult* result, gpointer data) {
            // Takes over the heap-allocated pointer, so that it is freed on each way out of the
            // callback.
            std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(data));
            GError* error = nullptr;
            WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
            State& s = **held;
            if (g_cancellable_is_cancelled(s.cancel)) {
                // The compile may have succeeded before the cancellation reached it, and then its
                // filter still has to be released.
                if (filter != nullptr)
                    webkit_user_content_filter_unref(filter);
                g_clear_error(&error);
                return;
            }
            if (filter != nullptr) {
                webkit_user_content_manager_add_filter(s.content, filter);
                webkit_user_content_filter_unref(filter);
            } else {
                g_log("folioquay", G_LOG_LEVEL_WARNING,
                      "the rules that keep pages from other services of this machine cannot be made: %s",
                      error != nullptr ? error->message : "");
            }
            g_clear_error(&error);
            // Reached after a failed compile too, so that the waiting address is loaded either
            // way.
            s.Ready();
        },
        keep);
    g_bytes_unref(source);
}

} // namespace browser
