#include "browser/Browser.h"

#include "browser/BookOnly.h"
#include "browser/ContextMenu.h"
#include "browser/PageBounds.h"
#include "platform/GObjectPtr.h"
#include "platform/HtmlText.h"
#include "platform/Translation.h"
#include "resources/Resources.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <glib/gstdio.h>
#include <gtkmm/widget.h>
#include <utility>
#include <webkit2/webkit2.h>

namespace browser {

namespace {

// The most wheel notches one scroll event counts for: more than the page's
// zoom has steps.
constexpr double kMaxNotches = 16;

// How often the pages' storage is measured, in milliseconds: what they can
// write past the ceiling is what they write in that time.
constexpr guint kStorageLook = 250;

// The reader's script world and the name of its one message handler.
constexpr const char* kWorld = "folioquay";
constexpr const char* kHandler = "folioquay";

// User level wins over the page's own rules, !important ones included, so a
// page cannot turn selection back on.
constexpr const char* kNoSelectionSheet =
    "*, *::before, *::after { -webkit-user-select: none !important; user-select: none !important; }";

using platform::GObjectPtr;

struct UserScriptUnref {
    void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};
struct UserStyleSheetUnref {
    void operator()(WebKitUserStyleSheet* s) const { webkit_user_style_sheet_unref(s); }
};

// The key of a key event at the first level of its group, so that Shift
// (and Caps Lock) do not change it; letters in lower case.
uint32_t BaseKey(const GdkEventKey* event) {
    guint keyval = event->keyval;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
    guint base = 0;
    // Num Lock stays: it decides whether a keypad key is a digit.
    if (keymap && gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode,
                                                      GdkModifierType(event->state & GDK_MOD2_MASK),
                                                      event->group, &base, nullptr, nullptr, nullptr))
        keyval = base;
    return gdk_keyval_to_lower(keyval);
}

// The context kind that the reader's menu tables are keyed by.
uint32_t ContextKind(WebKitHitTestResult* hit) {
    if (!hit)
        return 0;
    guint context = webkit_hit_test_result_get_context(hit);
    if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE)
        return 2;
    if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION)
        return 4;
    if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK)
        return 5;
    if (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_IMAGE)
        return 1;
    return 0;
}

// The view's engine context. A book's gets a data manager of its own, whose
// folders hold its pages' storage and the cache; cookies are kept only in
// memory unless the cookie manager is given a file.
WebKitWebContext* NewWebContext(const TBrowserStorage& storage) {
    if (storage.DataFolder.empty() || storage.CacheFolder.empty())
        return WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default()));
    for (const std::string& folder : {storage.DataFolder, storage.CacheFolder}) {
        if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
            g_warning("cannot create the folder %s: %s; the pages' storage is not kept", folder.c_str(),
                      g_strerror(errno));
    }
    // What the pages store has a ceiling: past it they get
    // QuotaExceededError and nothing more is written.
    const double ratio = WebsiteStorageRatio(storage.DataFolder);
    GObjectPtr<WebKitWebsiteDataManager> manager(
        ratio > 0
            ? webkit_website_data_manager_new("base-data-directory", storage.DataFolder.c_str(),
                                              "base-cache-directory", storage.CacheFolder.c_str(),
                                              "origin-storage-ratio", ratio, "total-storage-ratio", ratio,
                                              nullptr)
            : webkit_website_data_manager_new("base-data-directory", storage.DataFolder.c_str(),
                                              "base-cache-directory", storage.CacheFolder.c_str(), nullptr));
    const std::string cookies = storage.DataFolder + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    WebKitMemoryPressureSettings* memory = NewWebProcessMemorySettings();
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                        "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    UseSandboxWhereItWorks(context);
    return context;
}

// The folder of the reader's part inside the page process: the build
// tree's for a program run from there, else the installed one.
std::string WebExtensionsFolder() {
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    const std::string program = self != nullptr ? self : "";
    g_free(self);
    if (program.starts_with(std::string(FOLIOQUAY_BUILD_TREE) + "/"))
        return FOLIOQUAY_BUILD_WEB_EXTENSIONS;
    return FOLIOQUAY_WEB_EXTENSIONS;
}

// The levels of the engine's console messages, by their numbers.
const char* LevelName(guint32 level) {
    constexpr const char* kNames[] = {"info", "log", "warning", "error", "debug"};
    return level < std::size(kNames) ? kNames[level] : "info";
}

std::string StringProperty(JSCValue* object, const char* name) {
    GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get()))
        return {};
    gchar* text = jsc_value_to_string(value.get());
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

int IntProperty(JSCValue* object, const char* name) {
    GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_number(value.get()))
        return 0;
    const double number = jsc_value_to_double(value.get());
    // A hostile page cannot post here, but its document can be of any size.
    if (!std::isfinite(number) || number < 0)
        return 0;
    return number > 1e8 ? 100000000 : static_cast<int>(number);
}

} // namespace

KeyMessage KeyMessageOf(const GdkEventKey& event) {
    KeyMessage key;
    key.Key = BaseKey(&event);
    key.Control = (event.state & GDK_CONTROL_MASK) != 0;
    key.Shift = (event.state & GDK_SHIFT_MASK) != 0;
    key.Alt = (event.state & GDK_MOD1_MASK) != 0;
    key.Release = event.type == GDK_KEY_RELEASE;
    return key;
}

struct TBrowser::Impl {
    TBrowser& owner;
    TBrowserDelegate& delegate;
    WebKitWebContext* context = nullptr; // one reference of ours
    WebKitWebView* view = nullptr;       // one reference of ours
    WebKitUserContentManager* content = nullptr;
    Gtk::Widget* widget = nullptr; // the toolkit's wrapper, owned by the view
    std::string hovered;           // the link under the pointer, as last told
    std::unique_ptr<WebKitUserStyleSheet, UserStyleSheetUnref> noSelection;
    std::unique_ptr<TBookOnlyGuard> bookOnly;
    GObjectPtr<GCancellable> scripts{g_cancellable_new()};
    bool hasDocument = false;
    bool loadFailed = false;
    // The pages' storage and its ceiling; the engine does not count what
    // IndexedDB keeps as files (blobs), so the host measures the folder.
    std::string storageFolder;
    uint64_t storageCeiling = 0;
    guint storageWatch = 0;
    uint64_t storageStopped = 0; // what was stored when the process was last stopped
    std::unique_ptr<WebKitUserScript, UserScriptUnref> storageScript;
    uint64_t storagePublished = 0; // the use the script was made with
    double wheelRest = 0;          // a smooth scroll's part of a notch
    // The reader's page about the ended page process: asked for, and shown
    // (until the next load starts).
    bool endedPagePending = false;
    bool endedPageShown = false;
    struct KeyStamp {
        GdkEventType type = GDK_NOTHING;
        guint32 time = 0;
        guint16 code = 0;
        guint state = 0;
        bool operator==(const KeyStamp&) const = default;
    };
    std::array<KeyStamp, 16> answeredKeys; // the key messages answered last
    size_t nextAnswered = 0;
    bool couldGoBack = false;
    bool couldGoForward = false;
    // Gone with the host: menu items that outlive it find it expired.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    Impl(TBrowser& o, TBrowserDelegate& d) : owner(o), delegate(d) {}

    // Runs a delegate call; nothing thrown may cross back into C.
    template <typename F> void Guard(F&& call) {
        try {
            call();
        } catch (...) {
            delegate.BrowserHandlerFailed(std::current_exception());
        }
    }

    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        switch (event) {
        case WEBKIT_LOAD_STARTED:
            self->loadFailed = false;
            self->endedPageShown = std::exchange(self->endedPagePending, false);
            break;
        case WEBKIT_LOAD_COMMITTED:
            self->hasDocument = true;
            self->Hover(""); // the old page's link is gone with it
            break;
        case WEBKIT_LOAD_FINISHED:
            if (!self->loadFailed) {
                std::string address = self->owner.Address();
                self->Guard([&] { self->delegate.BrowserDocumentComplete(true, address); });
            }
            break;
        default:
            break;
        }
    }

    // The back and forward list tells of every move and change; the window
    // hears only when one of its two answers changes.
    static void OnHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer,
                                 gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const bool back = webkit_web_view_can_go_back(self->view);
        const bool forward = webkit_web_view_can_go_forward(self->view);
        if (back == self->couldGoBack && forward == self->couldGoForward)
            return;
        self->couldGoBack = back;
        self->couldGoForward = forward;
        self->Guard([&] { self->delegate.BrowserCommandStateChange(back, forward); });
    }

    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->loadFailed = true;
        // A load that was stopped, or replaced by another one, is no error.
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR,
                            WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
            return FALSE;
        std::string address = uri ? uri : "";
        self->Guard([&] { self->delegate.BrowserNavigateError(address); });
        // The engine's own error page would be a document of its own, with the
        // failed address as its own; the view keeps what it showed instead.
        return TRUE;
    }

    static void OnTitle(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::string title = self->owner.DocumentTitle();
        self->Guard([&] { self->delegate.BrowserTitleChange(title); });
    }

    static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        std::string address = uri ? uri : "";
        self->Guard([&] { self->delegate.BrowserNewWindowRequested(address); });
        return nullptr; // never a second view inside the reader
    }

    static void OnMouseTarget(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer data) {
        const gchar* uri =
            webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
        static_cast<Impl*>(data)->Hover(uri ? uri : "");
    }

    static gboolean OnLeave(GtkWidget*, GdkEventCrossing*, gpointer data) {
        static_cast<Impl*>(data)->Hover("");
        return FALSE;
    }

    void Hover(std::string address) {
        if (address == hovered)
            return;
        hovered = address;
        Guard([&] { delegate.BrowserLinkHover(address); });
    }

    static void OnProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const ProcessEnd end = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? ProcessEnd::Crashed
                               : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? ProcessEnd::MemoryLimit
                                                                                    : ProcessEnd::Ended;
        self->Guard([&] { self->delegate.BrowserProcessEnded(end); });
    }

    static void OnClose(WebKitWebView*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->Guard([&] { self->delegate.BrowserCloseQuery(); });
    }

    static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // A link into the book is a place of it.
        if (hit != nullptr && webkit_hit_test_result_context_is_link(hit)) {
            const gchar* link = webkit_hit_test_result_get_link_uri(hit);
            if (std::optional<std::string> place =
                    BookPlace(link != nullptr ? link : "", self->bookOnly->Port()))
                ShowBookPlace(menu, *place);
        }
        // The reader's own items join the view's, so that the policy can
        // take them away like any other.
        std::weak_ptr<int> alive = self->alive;
        AddReaderItems(menu, view, [self, alive] {
            if (alive.lock())
                self->Guard([&] { self->delegate.BrowserPrintRequest(); });
        });
        ContextMenuRequest request;
        request.Items = DescribeMenu(menu);
        request.Kind = ContextKind(hit);
        gdouble x = 0, y = 0;
        if (event && gdk_event_get_root_coords(event, &x, &y)) {
            request.ScreenX = static_cast<int>(x);
            request.ScreenY = static_cast<int>(y);
        }
        HostAnswer result = HostAnswer::ViewDefault;
        self->Guard([&] { result = self->delegate.BrowserShowContextMenu(request); });
        if (result != HostAnswer::Handled)
            return FALSE;
        if (!request.ShowItems || request.Items.empty())
            return TRUE;
        KeepOnly(menu, request.Items);
        return FALSE;
    }

    // A page's print(): the reader decides, the view shows no dialog.
    // The page waits inside its print() until this returns, and the view
    // cannot print for the reader while it waits: the request is passed on
    // from the main loop.
    static gboolean OnPrint(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // A script's print() on its own would send a job per call.
        if (!PagePrintAllowed()) {
            // Once: a page that calls it in a loop must not flood the log.
            static bool told = false;
            if (!std::exchange(told, true))
                g_warning(
                    "a page's print() that followed no click or key is ignored (and so are later ones)");
            return TRUE;
        }
        self->Later([self] { self->delegate.BrowserPrintRequest(); });
        return TRUE;
    }

    // Runs the delegate call from the main loop, unless the host is gone.
    void Later(std::function<void()> call) {
        struct Pending {
            Impl* self;
            std::weak_ptr<int> alive;
            std::function<void()> call;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Pending*>(data);
                if (p->alive.lock())
                    p->self->Guard(p->call);
                return G_SOURCE_REMOVE;
            },
            new Pending{this, alive, std::move(call)},
            [](gpointer data) { delete static_cast<Pending*>(data); });
    }

    static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // A key that the page did not use comes back: the view hands it to
        // the toolkit once more, which delivers it here again. It is the same
        // message, already answered; the copy has the original's time.
        // The copy can come after later keys (its release, the next press),
        // so the last few answered are kept.
        const KeyStamp stamp{event->type, event->time, event->hardware_keycode, event->state};
        if (event->time != GDK_CURRENT_TIME) {
            if (std::find(self->answeredKeys.begin(), self->answeredKeys.end(), stamp) !=
                self->answeredKeys.end())
                return FALSE;
            self->answeredKeys[self->nextAnswered++ % self->answeredKeys.size()] = stamp;
        }
        const KeyMessage key = KeyMessageOf(*event);
        HostAnswer result = HostAnswer::ViewDefault;
        self->Guard([&] { result = self->delegate.BrowserKeyEvent(key); });
        return result == HostAnswer::Handled;
    }

    static gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        ButtonMessage button;
        button.Button = event->button;
        button.Press = event->type == GDK_BUTTON_PRESS;
        HostAnswer result = HostAnswer::ViewDefault;
        self->Guard([&] { result = self->delegate.BrowserMouseButton(button); });
        return result == HostAnswer::Handled;
    }

    static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        WheelMessage wheel;
        wheel.Control = (event->state & GDK_CONTROL_MASK) != 0;
        switch (event->direction) {
        case GDK_SCROLL_UP:
            wheel.Steps = 1;
            break;
        case GDK_SCROLL_DOWN:
            wheel.Steps = -1;
            break;
        case GDK_SCROLL_SMOOTH: {
            // A wheel sends whole notches of 1; a touchpad sends parts of
            // one, gathered here until they make a notch.
            // A device's deltas are not trusted to be sane: no more notches
            // at once than a page can zoom, nothing from a delta that is no
            // number.
            const double rest = self->wheelRest;
            const double delta = std::isfinite(event->delta_y) ? event->delta_y : 0;
            self->wheelRest = std::clamp((rest * -delta < 0 ? 0 : rest) - delta, -kMaxNotches, kMaxNotches);
            wheel.Steps = static_cast<int>(self->wheelRest);
            self->wheelRest -= wheel.Steps;
            break;
        }
        default:
            return FALSE; // sideways
        }
        HostAnswer result = HostAnswer::ViewDefault;
        self->Guard([&] { result = self->delegate.BrowserMouseWheel(wheel); });
        return result == HostAnswer::Handled;
    }

    // The pages' own check of their blobs against the ceiling, made again
    // with what the storage takes when that has changed by a MiB or more;
    // it holds for the documents that start after.
    void PublishStorage(uint64_t used) {
        const uint64_t change = used > storagePublished ? used - storagePublished : storagePublished - used;
        if (storageScript && change < (uint64_t{1} << 20))
            return;
        std::string source = resources::Text("storage.js");
        for (const auto& [mark, value] :
             {std::pair<std::string_view, uint64_t>{"@CEILING@", storageCeiling}, {"@USED@", used}}) {
            if (size_t at = source.find(mark); at != std::string::npos)
                source.replace(at, mark.size(), std::to_string(value));
        }
        if (storageScript)
            webkit_user_content_manager_remove_script(content, storageScript.get());
        storageScript.reset(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                   nullptr));
        webkit_user_content_manager_add_script(content, storageScript.get());
        storagePublished = used;
    }

    // Past the ceiling the page process is stopped, which ends every write
    // of its pages; the view's recovery takes over from there.
    static gboolean OnStorageWatch(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Stopped again only when the store has grown since (by more than
        // the engine's bookkeeping): the pages' own check refuses every blob
        // once it knows the store is past the ceiling, so what still grows
        // comes from where that check does not reach (a worker); the view's
        // recovery gives up on a page after three ends in a minute.
        const uint64_t used = BytesOnDisk(self->storageFolder);
        self->PublishStorage(used);
        if (used > self->storageCeiling && used > self->storageStopped + (uint64_t{1} << 20) &&
            webkit_web_view_get_uri(self->view) != nullptr) {
            self->storageStopped = used;
            g_warning(
                "the book's pages store %llu MiB, past their ceiling of %llu MiB: their page process is "
                "stopped",
                static_cast<unsigned long long>(used >> 20),
                static_cast<unsigned long long>(self->storageCeiling >> 20));
            webkit_web_view_terminate_web_process(self->view);
        }
        return G_SOURCE_CONTINUE;
    }

    // A console message of a page, from the reader's part inside the page
    // process: to the log at debug level, where G_MESSAGES_DEBUG=folioquay
    // shows it; a request the book-only rule refused is a warning.
    static gboolean OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        GVariant* body = webkit_user_message_get_parameters(message);
        if (g_strcmp0(webkit_user_message_get_name(message), "folioquay-console") != 0 || body == nullptr ||
            !g_variant_is_of_type(body, G_VARIANT_TYPE("(uususs)")))
            return FALSE;
        guint32 level = 0, source = 0, line = 0; // source: the engine's kind of message, unused
        const gchar* where = nullptr;
        const gchar* page = nullptr;
        const gchar* text = nullptr;
        g_variant_get(body, "(uu&su&s&s)", &level, &source, &where, &line, &page, &text);
        constexpr std::string_view kRefused = "Content blocker prevented frame displaying ";
        constexpr std::string_view kFrom = " from loading a resource from ";
        const std::string_view said = text;
        if (said.starts_with(kRefused) && said.find(kFrom) != std::string_view::npos) {
            self->bookOnly->Refused(std::string(said.substr(said.find(kFrom) + kFrom.size())));
            return TRUE;
        }
        // The engine knows no line of a message from the console's calls.
        const std::string at = std::string(*where != '\0' ? where : page) +
                               (line > 0 ? ":" + std::to_string(line) : std::string());
        g_debug("page %s (%s) %s: %s", page, LevelName(level), at.c_str(), text);
        return TRUE;
    }

    static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(message);
        if (!value || !jsc_value_is_object(value))
            return;
        const std::string type = StringProperty(value, "type");
        if (type == "documentComplete") {
            std::string address = StringProperty(value, "url");
            self->Guard([&] { self->delegate.BrowserDocumentComplete(false, address); });
        } else if (type == "place") {
            PlaceMessage place{StringProperty(value, "url"), IntProperty(value, "x"), IntProperty(value, "y"),
                               IntProperty(value, "width"), IntProperty(value, "height")};
            self->Guard([&] { self->delegate.BrowserPlaceChanged(place); });
        }
    }
};

TBrowser::TBrowser(TBrowserDelegate& delegate, const TBrowserStorage& storage)
    : impl_(std::make_unique<Impl>(*this, delegate)) {
    Impl& d = *impl_;

    d.context = NewWebContext(storage);
    // Before the context's first page process starts; the engine gives the
    // folder to its sandbox.
    webkit_web_context_set_web_extensions_directory(d.context, WebExtensionsFolder().c_str());
    // Style sheets and scripts shared by the book's pages stay in the
    // engine's caches from page to page, used without asking while the
    // server's answer says they are fresh and revalidated after (a 304, no
    // inflation); the cache folder belongs to one state of the book file.
    webkit_web_context_set_cache_model(d.context, WEBKIT_CACHE_MODEL_WEB_BROWSER);

    d.content = webkit_user_content_manager_new();
    g_signal_connect(d.content, (std::string("script-message-received::") + kHandler).c_str(),
                     G_CALLBACK(Impl::OnScriptMessage), &d);
    webkit_user_content_manager_register_script_message_handler_in_world(d.content, kHandler, kWorld);
    const std::string pageScript = resources::Text("page.js");
    std::unique_ptr<WebKitUserScript, UserScriptUnref> script(webkit_user_script_new_for_world(
        pageScript.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr));
    webkit_user_content_manager_add_script(d.content, script.get());

    d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d.context,
                                          "user-content-manager", d.content, nullptr));
    g_object_ref_sink(d.view);

    WebKitSettings* settings = webkit_web_view_get_settings(d.view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_auto_load_images(settings, TRUE);
    webkit_settings_set_enable_media(settings, TRUE);
    // A book reads only its own pages: no local files, no reach into other
    // origins, no inspector, no windows opened by scripts on their own.
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    g_signal_connect(d.view, "load-changed", G_CALLBACK(Impl::OnLoadChanged), &d);
    g_signal_connect(d.view, "load-failed", G_CALLBACK(Impl::OnLoadFailed), &d);
    g_signal_connect(d.view, "notify::title", G_CALLBACK(Impl::OnTitle), &d);
    g_signal_connect(d.view, "create", G_CALLBACK(Impl::OnCreate), &d);
    g_signal_connect(d.view, "close", G_CALLBACK(Impl::OnClose), &d);
    g_signal_connect(d.view, "web-process-terminated", G_CALLBACK(Impl::OnProcessTerminated), &d);
    g_signal_connect(d.view, "context-menu", G_CALLBACK(Impl::OnContextMenu), &d);
    g_signal_connect(d.view, "print", G_CALLBACK(Impl::OnPrint), &d);
    g_signal_connect(d.view, "user-message-received", G_CALLBACK(Impl::OnUserMessage), &d);
    g_signal_connect(webkit_web_view_get_back_forward_list(d.view), "changed",
                     G_CALLBACK(Impl::OnHistoryChanged), &d);
    // Before the view's own key handling, which runs last.
    g_signal_connect(d.view, "key-press-event", G_CALLBACK(Impl::OnKey), &d);
    g_signal_connect(d.view, "key-release-event", G_CALLBACK(Impl::OnKey), &d);
    g_signal_connect(d.view, "button-press-event", G_CALLBACK(Impl::OnButton), &d);
    g_signal_connect(d.view, "button-release-event", G_CALLBACK(Impl::OnButton), &d);
    g_signal_connect(d.view, "scroll-event", G_CALLBACK(Impl::OnScroll), &d);
    g_signal_connect(d.view, "mouse-target-changed", G_CALLBACK(Impl::OnMouseTarget), &d);
    g_signal_connect(d.view, "leave-notify-event", G_CALLBACK(Impl::OnLeave), &d);

    WatchGestures(d.view);
    WatchDownloads(d.context);
    d.bookOnly = std::make_unique<TBookOnlyGuard>(d.view, d.content,
                                                  (storage.CacheFolder.empty()
                                                       ? std::string(g_get_user_cache_dir()) + "/folioquay"
                                                       : storage.CacheFolder) +
                                                      "/ContentFilters");

    if (!storage.DataFolder.empty()) {
        d.storageFolder = storage.DataFolder;
        d.storageCeiling = WebsiteStorageCeiling(storage.DataFolder);
        if (d.storageCeiling > 0) {
            d.PublishStorage(BytesOnDisk(d.storageFolder));
            d.storageWatch = g_timeout_add(kStorageLook, Impl::OnStorageWatch, &d);
        }
    }

    d.widget = Glib::wrap(GTK_WIDGET(d.view));
    FillParent();
}

TBrowser::~TBrowser() {
    Impl& d = *impl_;
    d.bookOnly.reset();
    if (d.storageWatch != 0)
        g_source_remove(d.storageWatch);
    g_cancellable_cancel(d.scripts.get());
    g_signal_handlers_disconnect_by_data(d.view, &d);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(d.view), &d);
    g_signal_handlers_disconnect_by_data(d.content, &d);
    gtk_widget_destroy(GTK_WIDGET(d.view));
    g_object_unref(d.view);
    g_object_unref(d.content);
    g_object_unref(d.context);
}

WebKitWebView* TBrowser::View() const {
    return impl_->view;
}

Gtk::Widget& TBrowser::Widget() {
    return *impl_->widget;
}

void TBrowser::Navigate(const std::string& address) {
    impl_->bookOnly->Load(address);
}

void TBrowser::LoadHtml(const std::string& html) {
    webkit_web_view_load_html(impl_->view, html.c_str(), nullptr);
}

void TBrowser::ShowProcessEndedPage(const std::string& address) {
    std::string html = resources::Text("ended.html");
    const std::pair<const char*, std::string> fills[] = {
        {"@HEADING@", platform::Tr("This page stopped working")},
        {"@TEXT@",
         platform::Tr("The part of the reader that shows pages stopped three times within a minute on "
                      "this page, so the reader no longer loads it by itself.")},
        {"@BUTTON@", platform::Tr("Try again")},
        {"@ADDRESS@", address},
    };
    for (const auto& [mark, text] : fills) {
        if (size_t at = html.find(mark); at != std::string::npos)
            html.replace(at, std::string_view(mark).size(), platform::HtmlText(text));
    }
    impl_->endedPagePending = true;
    // In the place of the book's page, so that its address stays the view's
    // and the window's page is still the book's.
    webkit_web_view_load_alternate_html(impl_->view, html.c_str(), address.c_str(), address.c_str());
}

bool TBrowser::ShowsProcessEndedPage() const {
    return impl_->endedPageShown || impl_->endedPagePending;
}

bool TBrowser::GoBack() {
    if (!webkit_web_view_can_go_back(impl_->view))
        return false;
    webkit_web_view_go_back(impl_->view);
    return true;
}

bool TBrowser::GoForward() {
    if (!webkit_web_view_can_go_forward(impl_->view))
        return false;
    webkit_web_view_go_forward(impl_->view);
    return true;
}

bool TBrowser::CanGoBack() const {
    return webkit_web_view_can_go_back(impl_->view);
}

bool TBrowser::CanGoForward() const {
    return webkit_web_view_can_go_forward(impl_->view);
}

void TBrowser::Stop() {
    webkit_web_view_stop_loading(impl_->view);
}

void TBrowser::Refresh() {
    webkit_web_view_reload(impl_->view);
}

double TBrowser::ZoomLevel() const {
    return webkit_web_view_get_zoom_level(impl_->view);
}

void TBrowser::SetZoomLevel(double level) {
    webkit_web_view_set_zoom_level(impl_->view, level);
}

bool TBrowser::HasDocument() const {
    return impl_->hasDocument;
}

std::string TBrowser::Address() const {
    const gchar* uri = webkit_web_view_get_uri(impl_->view);
    return uri ? uri : "";
}

std::string TBrowser::DocumentTitle() const {
    const gchar* title = webkit_web_view_get_title(impl_->view);
    return title ? title : "";
}

void TBrowser::SetViewFlags(uint32_t flags) {
    Impl& d = *impl_;
    viewFlags_ = flags;
    const bool wantDialog = (flags & ViewNoSelection) != 0;
    if (wantDialog && !d.noSelection) {
        d.noSelection.reset(webkit_user_style_sheet_new(kNoSelectionSheet,
                                                        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                        WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
        webkit_user_content_manager_add_style_sheet(d.content, d.noSelection.get());
    } else if (!wantDialog && d.noSelection) {
        webkit_user_content_manager_remove_style_sheet(d.content, d.noSelection.get());
        d.noSelection.reset();
    }
    // ViewNoBorder needs nothing: the view draws no border of its own.
}

void TBrowser::SetBounds(int left, int top, int width, int height) {
    Gtk::Widget& w = Widget();
    w.set_halign(Gtk::ALIGN_START);
    w.set_valign(Gtk::ALIGN_START);
    w.set_hexpand(false);
    w.set_vexpand(false);
    w.set_margin_start(left);
    w.set_margin_top(top);
    w.set_size_request(width, height);
}

void TBrowser::FillParent() {
    Gtk::Widget& w = Widget();
    w.set_halign(Gtk::ALIGN_FILL);
    w.set_valign(Gtk::ALIGN_FILL);
    w.set_hexpand(true);
    w.set_vexpand(true);
    w.set_margin_start(0);
    w.set_margin_top(0);
    w.set_size_request(-1, -1);
}

void TBrowser::GrabFocus() {
    gtk_widget_grab_focus(GTK_WIDGET(impl_->view));
}

bool TBrowser::HasFocus() const {
    return gtk_widget_has_focus(GTK_WIDGET(impl_->view));
}

void TBrowser::RunScript(const std::string& script, std::function<void(std::optional<std::string>)> done) {
    struct Pending {
        Impl* impl;
        std::function<void(std::optional<std::string>)> done;
    };
    auto* pending = new Pending{impl_.get(), std::move(done)};
    webkit_web_view_evaluate_javascript(
        impl_->view, script.c_str(), static_cast<gssize>(script.size()), kWorld, nullptr,
        impl_->scripts.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> call(static_cast<Pending*>(data));
            GError* error = nullptr;
            GObjectPtr<JSCValue> value(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (error != nullptr && !cancelled)
                g_debug("a script of the reader failed in the page: %s", error->message);
            g_clear_error(&error);
            if (cancelled)
                return; // the browser is gone, and with it call->impl
            std::optional<std::string> text;
            if (value) {
                gchar* s = jsc_value_to_string(value.get());
                text = s ? s : "";
                g_free(s);
            }
            call->impl->Guard([&] { call->done(std::move(text)); });
        },
        pending);
}

void TBrowser::ScrollTo(int x, int y, int width, int height) {
    const std::string script =
        "(() => { const want = {x: " + std::to_string(x) + ", y: " + std::to_string(y) +
        ", width: " + std::to_string(width) + ", height: " + std::to_string(height) +
        "};"
        " const go = () => { const e = document.scrollingElement || document.documentElement; if (!e) return;"
        "   const along = (at, was, now) => was > 0 && now !== was ? Math.round(at * now / was) : at;"
        "   const x = Math.min(along(want.x, want.width, e.scrollWidth), Math.max(0, e.scrollWidth - "
        "innerWidth));"
        "   const y = Math.min(along(want.y, want.height, e.scrollHeight),"
        "                      Math.max(0, e.scrollHeight - innerHeight));"
        "   scrollTo(x, y); };"
        " const laidOut = document.fonts ? document.fonts.ready : Promise.resolve();"
        " laidOut.then(() => requestAnimationFrame(go)); return true; })()";
    RunScript(script, [](const std::optional<std::string>& answer) {
        if (!answer)
            g_warning("the page could not be scrolled to its place");
    });
}

void TBrowser::EditableElementFocused(bool lists, std::function<void(bool)> done) {
    // The page bridge answers in the top frame; a page without it (none
    // loaded yet) has no field.
    RunScript(std::string("typeof folioquayEditableFocused === 'function' ? folioquayEditableFocused(") +
                  (lists ? "true" : "false") + ") : false",
              [done = std::move(done)](std::optional<std::string> answer) {
                  if (!answer)
                      g_warning("the page did not say where its focus is");
                  done(!answer || *answer != "false");
              });
}

} // namespace browser
