#pragma once

// The one wrapper around the web engine. Nothing outside browser/ sees the
// engine's types: the window drives the view through TBrowser and hears its
// events through TBrowserDelegate, both in plain C++ types.

#include "browser/MenuPolicy.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GdkEventKey GdkEventKey;

namespace Gtk {
class Widget;
}

namespace browser {

// The answer of a host hook: Handled when the host has handled the event and
// the view must do nothing more, ViewDefault when the view carries on with
// its own default.
enum class HostAnswer { Handled, ViewDefault };

// What the view allows of the page, as bits.
enum ViewFlag : uint32_t {
    ViewNoSelection = 0x1, // no text selection, in any frame
    ViewNoBorder = 0x4,    // no sunken border; the view never draws one
};

// A key the view is about to process. Key is the key's GDK key value at the
// first level of its group (GDK_KEY_c for C, GDK_KEY_Escape, ...), so that
// Shift and Caps Lock do not change it.
struct KeyMessage {
    uint32_t Key = 0;
    bool Control = false;
    bool Shift = false;
    bool Alt = false;
    bool Release = false; // a key-up rather than a key-down
};

// The key message of a toolkit key event, as the view's hook gets it; for
// keys that reach the window while the view does not have the keyboard.
KeyMessage KeyMessageOf(const GdkEventKey& event);

// Why the view's page process ended.
enum class ProcessEnd { Crashed, MemoryLimit, Ended };

// Where the view keeps what the pages store (local storage, IndexedDB,
// cookies) and its cache, between runs. Empty folders: the engine's shared
// default, kept nowhere of the book's.
struct TBrowserStorage {
    std::string DataFolder;
    std::string CacheFolder;
};

// A mouse button pressed or released over the view, by its X number (1
// left, 2 middle, 3 right, 8 and 9 the side buttons).
struct ButtonMessage {
    unsigned Button = 0;
    bool Press = false; // a single press; releases and double clicks are not
};

// The wheel turned over the view, in whole notches: Steps > 0 away from the
// reader (up), < 0 towards; 0 for less than a notch of a smooth scroll.
struct WheelMessage {
    int Steps = 0;
    bool Control = false;
};

// Where the reader asked for a context menu.
struct ContextMenuRequest {
    uint32_t Kind = 0; // 0 default, 1 image, 2 control, 4 text selection, 5 anchor
    int ScreenX = 0;
    int ScreenY = 0;
    // The view's menu for the point, the reader's own items included. A hook
    // that answers Handled with ShowItems set has the view show Items (a trimmed
    // copy) instead of nothing.
    std::vector<MenuItem> Items;
    bool ShowItems = false;
};

// Where a document of the view (the top-level one or a frame's) is
// scrolled to, as it reports it a moment after the scrolling stops, and
// how large the whole document is then; CSS pixels.
struct PlaceMessage {
    std::string Address; // the document's, UTF-8, with its fragment
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
};

// What the window is told. Every method has a do-nothing default, which is
// the view's own behaviour. Addresses and titles are UTF-8.
class TBrowserDelegate {
public:
    virtual ~TBrowserDelegate() = default;

    virtual HostAnswer BrowserShowContextMenu(ContextMenuRequest&) { return HostAnswer::ViewDefault; }
    virtual HostAnswer BrowserKeyEvent(const KeyMessage&) { return HostAnswer::ViewDefault; }
    // Handled keeps the button or the wheel from the view.
    virtual HostAnswer BrowserMouseButton(const ButtonMessage&) { return HostAnswer::ViewDefault; }
    virtual HostAnswer BrowserMouseWheel(const WheelMessage&) { return HostAnswer::ViewDefault; }
    // A page script closed its window. The view never closes by itself,
    // whatever the host does.
    virtual void BrowserCloseQuery() {}
    // A page asked for a new window on the address. The view never opens a
    // second view: the host may open the address somewhere of its own.
    virtual void BrowserNewWindowRequested(const std::string& /*address*/) {}
    virtual void BrowserTitleChange(const std::string& /*title*/) {}
    // The pointer came onto a link (its address, as the page resolved it)
    // or left the last one (empty). Told once per change.
    virtual void BrowserLinkHover(const std::string& /*address*/) {}
    // A page script called print(), or the reader chose the menu's Print.
    // The view never prints or shows a print dialog by itself.
    virtual void BrowserPrintRequest() {}
    // A document was loaded completely: the top-level one or a frame's, in
    // the order the view reports them (a frameset's frames before it).
    virtual void BrowserDocumentComplete(bool /*topLevel*/, const std::string& /*address*/) {}
    // A document was scrolled, or is about to go.
    virtual void BrowserPlaceChanged(const PlaceMessage& /*place*/) {}
    // The history changed whether Back or Forward has a page to go to.
    virtual void BrowserCommandStateChange(bool /*canGoBack*/, bool /*canGoForward*/) {}
    // A top-level load could not be completed for a reason other than being
    // stopped or replaced (for example, nothing was listening at the address).
    virtual void BrowserNavigateError(const std::string& /*address*/) {}
    // The page process ended; the view shows what it had and reacts to
    // nothing until something is loaded again.
    virtual void BrowserProcessEnded(ProcessEnd /*reason*/) {}
    // An exception escaped one of the methods above. The view's callbacks run
    // inside the toolkit's C code, which must never see it.
    virtual void BrowserHandlerFailed(std::exception_ptr error) = 0;
};

class TBrowser {
public:
    explicit TBrowser(TBrowserDelegate& delegate, const TBrowserStorage& storage = {});
    ~TBrowser();
    TBrowser(const TBrowser&) = delete;
    TBrowser& operator=(const TBrowser&) = delete;

    // The view, to be placed in a window. Nothing is loaded into it until the
    // first Navigate: its page process starts then, and reads the fonts once.
    Gtk::Widget& Widget();

    void Navigate(const std::string& address);
    // Shows a page of the reader's own (UTF-8 HTML), not one of the book;
    // its address is about:blank.
    void LoadHtml(const std::string& html);
    // Shows the reader's own page saying that the page process kept ending,
    // in place of the document at address (UTF-8, a page of the book), with
    // a button that loads address again.
    void ShowProcessEndedPage(const std::string& address);
    // Whether that page is what the view shows now.
    bool ShowsProcessEndedPage() const;
    // False when there is no page to go to.
    bool GoBack();
    bool GoForward();
    bool CanGoBack() const;
    bool CanGoForward() const;
    void Stop();
    void Refresh();
    // The page's zoom level, 1 for 100 %; it holds for every page after.
    double ZoomLevel() const;
    void SetZoomLevel(double level);
    // Whether a document has been committed to the view since it was made.
    bool HasDocument() const;
    // The address of the document shown now (empty before the first).
    std::string Address() const;
    std::string DocumentTitle() const;

    uint32_t ViewFlags() const { return viewFlags_; }
    void SetViewFlags(uint32_t flags);

    // Bounds inside the parent container, in pixels; FillParent undoes them.
    void SetBounds(int left, int top, int width, int height);
    void FillParent();
    void GrabFocus();
    bool HasFocus() const;

    // Runs a script in the top-level document, in the reader's own script
    // world. done gets the result converted to text, or nothing when the
    // script failed. done is not called once the browser is destroyed.
    void RunScript(const std::string& script, std::function<void(std::optional<std::string>)> done);

    // Scrolls the top-level document to a place once it is laid out (its
    // fonts loaded, the next frame drawn). A document whose size is not the
    // place's is scrolled in proportion; a place past the end goes to the
    // end.
    void ScrollTo(int x, int y, int width, int height);

    // Asks the page whether the focus is in an element that takes typing
    // (a text field, a text area, editable content; with lists, a list box
    // too), in the top document or a frame's. done gets false only when the
    // page says no; it is not called once the browser is destroyed.
    void EditableElementFocused(bool lists, std::function<void(bool)> done);

    // The engine's view, for the browser layer's own parts (printing, the
    // context menu); no other layer has the engine's types to use it with.
    WebKitWebView* View() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    uint32_t viewFlags_ = 0;
};

} // namespace browser
