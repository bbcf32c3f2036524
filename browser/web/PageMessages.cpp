// The reader's part inside the page process: it hands the console messages
// of the book's pages (script errors, warnings, the engine's own words on a
// refused request) to the reader, which writes them to its log. Loaded by
// the engine from the reader's extensions folder into every page process.

#include <glib.h>
#include <string>
#include <webkit2/webkit-web-extension.h>

namespace {

// The most messages one document hands on, and how long each may be; a
// page that logs in a loop must not flood the reader.
constexpr int kPerDocument = 200;
constexpr size_t kLongest = 2000;

constexpr const char* kTold = "folioquay-told";

bool Worth(WebKitConsoleMessage* message) {
    const WebKitConsoleMessageLevel level = webkit_console_message_get_level(message);
    if (level == WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR || level == WEBKIT_CONSOLE_MESSAGE_LEVEL_WARNING)
        return true;
    // What the engine says of its own, a refused request among it.
    return webkit_console_message_get_source(message) != WEBKIT_CONSOLE_MESSAGE_SOURCE_CONSOLE_API &&
           webkit_console_message_get_source(message) != WEBKIT_CONSOLE_MESSAGE_SOURCE_JAVASCRIPT;
}

void OnConsoleMessage(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
    if (!Worth(message))
        return;
    const int told = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(page), kTold));
    if (told > kPerDocument)
        return;
    g_object_set_data(G_OBJECT(page), kTold, GINT_TO_POINTER(told + 1));
    std::string text = told == kPerDocument ? std::string("(more messages of this page are not told)")
                                            : std::string(webkit_console_message_get_text(message)
                                                              ? webkit_console_message_get_text(message)
                                                              : "");
    if (text.size() > kLongest) {
        text.resize(kLongest);
        // Not in the middle of a character.
        const gchar* end = nullptr;
        g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end);
        text.resize(static_cast<size_t>(end - text.data()));
        text += "…";
    }
    const gchar* source = webkit_console_message_get_source_id(message);
    const gchar* uri = webkit_web_page_get_uri(page);
    GVariant* body = g_variant_new(
        "(uususs)", static_cast<guint32>(webkit_console_message_get_level(message)),
        static_cast<guint32>(webkit_console_message_get_source(message)), source ? source : "",
        static_cast<guint32>(webkit_console_message_get_line(message)), uri ? uri : "",
        g_utf8_validate(text.c_str(), -1, nullptr) ? text.c_str() : "(a message that is not UTF-8)");
    webkit_web_page_send_message_to_view(page, webkit_user_message_new("folioquay-console", body), nullptr,
                                         nullptr, nullptr);
}

void OnDocumentLoaded(WebKitWebPage* page, gpointer) {
    g_object_set_data(G_OBJECT(page), kTold, GINT_TO_POINTER(0));
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    g_signal_connect(page, "console-message-sent", G_CALLBACK(OnConsoleMessage), nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(page, "document-loaded", G_CALLBACK(OnDocumentLoaded), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}
