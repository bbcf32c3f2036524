/*
 * Edits a WebKit context menu in place and describes it as plain MenuItem records. Trimming takes
 * two steps: DescribeMenu numbers the items, and KeepOnly later removes those whose numbers are
 * absent from the list it gets, so no item may be inserted or removed between the two. Items added
 * here carry GActions whose handlers own their data, because they run after the functions that
 * built them have returned. Showing the source is asynchronous too: the bytes are fetched first,
 * then converted to text and put into a window of their own.
 */
#include "browser/ContextMenu.h"

#include "platform/Caption.h"
#include "platform/CodePage.h"

#include <glibmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>
#include <memory>
#include <string>
#include <utility>
#include <webkit2/webkit2.h>

namespace browser {

namespace {

// CommandIdOf tells the added items apart by these action names alone, so they must differ from
// each other, and a name without a case there is reported as MenuNone.
constexpr const char* kViewSourceAction = "folioquay-view-source";
constexpr const char* kPrintAction = "folioquay-print";
constexpr const char* kCopyPlaceAction = "folioquay-copy-place";
constexpr const char* kCopyPlaceLabel = "Copy Link _Location";

// What an item's action needs when it runs after the menu has closed: the
// view, held weakly, and the reader's print.
struct ItemContext {
    // GObject keeps track of a weak reference by its address, so an ItemContext must stay where it
    // was built; the items share it through a shared_ptr instead of copying it.
    GWeakRef view;
    std::function<void()> print;
    ItemContext(WebKitWebView* v, std::function<void()> p) : print(std::move(p)) {
        g_weak_ref_init(&view, v);
    }
    ~ItemContext() { g_weak_ref_clear(&view); }
};

// The signal connection owns the Call, and with it a share of the context; the destroy callback
// frees both when the handler is disconnected or the action is finalized.
void AddItem(WebKitContextMenu* menu, const char* name, const char* label,
             std::shared_ptr<ItemContext> context, void (*run)(WebKitWebView*, ItemContext&)) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    struct Call {
        std::shared_ptr<ItemContext> context;
        void (*run)(WebKitWebView*, ItemContext&);
    };
    g_signal_connect_data(
        action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
            auto* call = static_cast<Call*>(data);
            // A successful get returns a strong reference, which keeps the view alive while run
            // works on it, and the unref below must balance it.
            auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&call->context->view));
            if (!view)
                return;
            call->run(view, *call->context);
            g_object_unref(view);
        }),
        new Call{std::move(context), run}, [](gpointer data, GClosure*) { delete static_cast<Call*>(data); },
        GConnectFlags(0));
    webkit_context_menu_append(menu,
                               webkit_context_menu_item_new_from_gaction(G_ACTION(action), label, nullptr));
    g_object_unref(action); // the item holds it
}

uint32_t CommandIdOf(WebKitContextMenuItem* item) {
    const WebKitContextMenuAction stock = webkit_context_menu_item_get_stock_action(item);
    // Items built from a GAction report the CUSTOM stock action, so only those go on to the
    // comparison by name.
    if (stock != WEBKIT_CONTEXT_MENU_ACTION_CUSTOM)
        return CommandIdOfStockAction(stock);
    GAction* action = webkit_context_menu_item_get_gaction(item);
    const std::string name = action ? g_action_get_name(action) : "";
    if (name == kViewSourceAction)
        return MenuViewSource;
    if (name == kPrintAction)
        return MenuPrint;
    // The replacement made by ShowBookPlace gets the ID of a link copy, so a policy working on IDs
    // treats it like one.
    if (name == kCopyPlaceAction)
        return MenuCopyLinkAddress;
    return MenuNone;
}

// The page's bytes as text for the window: UTF-8 as it is, anything else
// taken as the book's code page.
std::string SourceText(const guchar* data, gsize size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // With an explicit length, a NUL byte also fails the validation, so such a page is converted
    // from the code page as well.
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
        return bytes;
    return platform::AnsiToUtf8(bytes);
}

void OpenSourceWindow(const std::string& address, const std::string& text) {
    // The window owns itself and goes when it is closed.
    auto* window = new Gtk::Window;
    window->set_title(platform::ClippedCaption(address));
    window->set_default_size(640, 480);
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow);
    auto* view = Gtk::manage(new Gtk::TextView);
    view->set_editable(false);
    view->set_monospace(true);
    view->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    view->get_buffer()->set_text(text);
    scroller->add(*view);
    window->add(*scroller);
    // The window is still emitting its hide signal here; deleting it waits for the main loop's
    // next idle moment, when that emission is over.
    window->signal_hide().connect(
        [window] { Glib::signal_idle().connect_once([window] { delete window; }); });
    window->show_all();
}

} // namespace

void AddReaderItems(WebKitContextMenu* menu, WebKitWebView* view, std::function<void()> print) {
    auto context = std::make_shared<ItemContext>(view, std::move(print));
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    AddItem(menu, kViewSourceAction, kViewSourceLabel, context,
            [](WebKitWebView* v, ItemContext&) { ShowPageSource(v); });
    AddItem(menu, kPrintAction, kPrintLabel, context, [](WebKitWebView*, ItemContext& c) {
        if (c.print)
            c.print();
    });
}

void ShowBookPlace(WebKitContextMenu* menu, const std::string& place) {
    std::vector<WebKitContextMenuItem*> doomed;
    int position = 0;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next, ++position) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            doomed.push_back(item);
            break;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: {
            GSimpleAction* action = g_simple_action_new(kCopyPlaceAction, nullptr);
            // The handler owns a copy of the place and needs no view, so the caller's string may
            // go as soon as the menu is built.
            g_signal_connect_data(
                action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                           static_cast<std::string*>(data)->c_str(), -1);
                }),
                new std::string(place),
                [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
            webkit_context_menu_insert(
                menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action), kCopyPlaceLabel, nullptr),
                position);
            g_object_unref(action); // the item holds it
            doomed.push_back(item);
            // With the stock item at 3, the new one takes 3 and the stock one moves to 4; this
            // step and the loop's own then give 5 for the item after it.
            ++position; // the new item stands before the stock one
            break;
        }
        default:
            break;
        }
    }
    // Removing an item frees its list node, so this waits until the walk over the list is done.
    for (WebKitContextMenuItem* item : doomed)
        webkit_context_menu_remove(menu, item);
}

std::vector<MenuItem> DescribeMenu(WebKitContextMenu* menu) {
    std::vector<MenuItem> items;
    int position = 0;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next, ++position) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        MenuItem m;
        m.Position = position;
        m.Separator = webkit_context_menu_item_is_separator(item);
        m.CommandId = m.Separator ? MenuNone : CommandIdOf(item);
        items.push_back(m);
    }
    return items;
}

// Walks the menu and kept side by side, so kept must be in ascending order of Position. Of five
// items with 0 and 3 kept, 1, 2 and 4 are removed; kept as 3, 0 would lose item 0. An empty list
// removes everything.
void KeepOnly(WebKitContextMenu* menu, const std::vector<MenuItem>& kept) {
    std::vector<WebKitContextMenuItem*> doomed;
    int position = 0;
    size_t next = 0;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next, ++position) {
        while (next < kept.size() && kept[next].Position < position)
            ++next;
        if (next < kept.size() && kept[next].Position == position)
            continue;
        doomed.push_back(static_cast<WebKitContextMenuItem*>(l->data));
    }
    for (WebKitContextMenuItem* item : doomed)
        webkit_context_menu_remove(menu, item);
}

void ShowPageSource(WebKitWebView* view) {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    if (!resource)
        return;
    const char* uri = webkit_web_resource_get_uri(resource);
    // The address is copied now because the callback runs later; the raw pointer hands the copy
    // over, and the callback's unique_ptr frees it on both the failing and the successful path.
    auto* address = new std::string(uri ? uri : "");
    webkit_web_resource_get_data(
        resource, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::string> address(static_cast<std::string*>(data));
            gsize size = 0;
            GError* error = nullptr;
            guchar* bytes =
                webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &size, &error);
            // The result can be null with no error set, so the message is read only after checking
            // error.
            if (!bytes) {
                g_warning("the source of %s cannot be shown: %s", address->c_str(),
                          error != nullptr ? error->message : "no data");
                g_clear_error(&error);
                return;
            }
            std::string text = SourceText(bytes, size);
            g_free(bytes);
            OpenSourceWindow(*address, text);
        },
        address);
}

} // namespace browser
