#include "viewer/Main.h"

#include "book/Book.h"
#include "browser/EmbeddedFonts.h"
#include "platform/Caption.h"
#include "platform/CodePage.h"
#include "server/HTTPServer.h"
#include "server/PageAddress.h"
#include "viewer/ErrorBox.h"
#include "viewer/InvalidBookPage.h"
#include "viewer/Screen.h"
#include "viewer/Skin.h"
#include "viewer/Toolbar.h"
#include "viewer/Trace.h"
#include "viewer/X11Window.h"

#include <algorithm>
#include <gdkmm/pixbuf.h>
#include <glib.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <utility>

namespace viewer {

namespace {

// Whether a page the book's state names is still a page of the book, found
// as the page server would find it (its query and fragment left off). A
// later edition of the book, or another book that had the same key, may
// have stored a page this one does not hold.
bool BookHoldsPage(const book::TBook& book, const std::string& page) {
    std::string_view target(page);
    target = target.substr(0, target.find('#'));
    std::string error;
    return server::ResolveTarget(
        target, book.TextCodePage(),
        [&](std::string_view path) { return book.Pages().Lookup(path).has_value(); }, error);
}

// X11 keeps sizes and positions in 16 bits; a book's values beyond them
// would only be cut by the server.
int ClampSize(int v) {
    return std::clamp(v, 1, 32767);
}
int ClampPosition(int v) {
    return std::clamp(v, -32768, 32767);
}

Glib::RefPtr<Gdk::Pixbuf> PixbufFromImage(const platform::Image& image) {
    if (image.Empty())
        return {};
    auto view = Gdk::Pixbuf::create_from_data(image.Rgba().data(), Gdk::COLORSPACE_RGB, true, 8,
                                              image.Width(), image.Height(), image.Width() * 4);
    return view->copy(); // the book's pixels stay the book's
}

std::string CaptionName(const std::string& title) {
    return title.empty() ? "Untitled" : title;
}

} // namespace

TScreenMetrics MeasureScreen() {
    TScreenMetrics m;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return m;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (!primary && gdk_display_get_n_monitors(display) > 0)
        primary = gdk_display_get_monitor(display, 0);
    if (primary) {
        GdkRectangle geometry, work;
        gdk_monitor_get_geometry(primary, &geometry);
        gdk_monitor_get_workarea(primary, &work);
        m.ScreenWidth = geometry.width;
        m.ScreenHeight = geometry.height;
        m.WorkAreaWidth = work.width;
        m.WorkAreaHeight = work.height;
        m.WorkAreaLeft = work.x;
        m.WorkAreaTop = work.y;
        m.Scale = std::max(1, gdk_monitor_get_scale_factor(primary));
    }
    // The box around all monitors: its size alone, its origin is not used.
    int left = 0, top = 0, right = 0, bottom = 0;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle r;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
        if (i == 0) {
            left = r.x, top = r.y, right = r.x + r.width, bottom = r.y + r.height;
        } else {
            left = std::min(left, r.x), top = std::min(top, r.y);
            right = std::max(right, r.x + r.width), bottom = std::max(bottom, r.y + r.height);
        }
    }
    m.VirtualWidth = right - left;
    m.VirtualHeight = bottom - top;
    return m;
}

TMainForm::TMainForm(book::TBook& book, server::THTTPServer& server, TScreen& screen, const TErrorBox& errors)
    : book_(book), server_(server), screen_(screen), errors_(errors), settings_(book.Settings()) {
    // The window as designed.
    set_title("eBook");
    outerRect_ = kDesignRect;
    decoration_ = DecorationFor(TBorderStyle::Sizeable, true, true, true);
    add_events(Gdk::PROPERTY_CHANGE_MASK);

    // The pages' own storage is the book's alone, kept between runs.
    // Its cache holds the copies of one state of the book file only.
    const TWebsiteDataFolders storage = WebsiteDataFolders(settings_.BookGuid);
    const std::string cache = BookFileCacheFolder(storage.Cache, BookFileStamp(book_));
    Browser = std::make_unique<browser::TBrowser>(static_cast<browser::TBrowserDelegate&>(*this),
                                                  browser::TBrowserStorage{storage.Data, cache});
    ToolBarPanel.set_size_request(-1, 26);
    ToolBarPanel.set_no_show_all(true);
    ToolBarPanel.hide();
    ClientArea.pack_start(ToolBarPanel, Gtk::PACK_SHRINK);
    ClientArea.pack_start(Browser->Widget(), Gtk::PACK_EXPAND_WIDGET);
    add(ClientArea);
    ClientArea.show();
    Browser->Widget().show();

    screen_.AddForm(
        *this, [this] { FormActivate(); }, [this] { FormDeactivate(); });
    // After the screen's own handler: the change of focus has been dealt with.
    property_is_active().signal_changed().connect(
        [this] { Trace(is_active() ? "main-window active" : "main-window inactive"); });
    FormCreate();
}

TMainForm::~TMainForm() {
    Guarded([this] { FormDestroy(); });
    screen_.RemoveForm(*this);
}

void TMainForm::FormCreate() {
    // The application's message hook and the view's accelerator hook are
    // the view's key and context events, which reach this window through
    // its browser delegate from the moment the view exists.

    // The book's key, created when missing, whatever the book remembers.
    BookRegistry = std::make_unique<TBookRegistry>(settings_.BookGuid);

    // The page to open.
    CurrentPage = settings_.StartPage;
    if (settings_.RememberLastPage) {
        if (std::optional<std::string> last = BookRegistry->ReadLastPageViewed()) {
            if (!book_.IsLoaded() || BookHoldsPage(book_, *last))
                CurrentPage = *last;
            else
                g_log("folioquay", G_LOG_LEVEL_WARNING,
                      "the last page viewed, %s, is not in this book; opening its start page", last->c_str());
        }
    }
    // The page's zoom of the last run, whatever the book remembers.
    RestoreZoom();

    // The display mode's state starts empty (full-screen mode).
    DirectDrawObject.reset();

    // A book that did not load keeps the design window and shows nothing.
    if (!book_.IsLoaded()) {
        set_title("Invalid eBook");
        ApplyDecoration();
        return;
    }

    // Above other windows when the book says so.
    if (settings_.StayOnTop)
        set_keep_above(true);

    // The setting is the X server's; the old one comes back at destroy.
    if (settings_.DisableScreenSaver) {
        screenSaver_ = GetScreenSaverState();
        ScreenSaverWasActive = screenSaver_.Active();
        TurnScreenSaverOff();
    }

    // Geometry and border.
    const TScreenMetrics screen = MeasureScreen();
    switch (settings_.InterfaceKind) {
    case 0:
        outerRect_ = ClassicWindowRect(TGeometrySettings::FromBook(settings_), screen);
        // The full-screen mode's window is sized for the mode it switches to.
        if (!(settings_.Maximized && settings_.DisplayMode == 1))
            outerRect_ = FitToWorkArea(*outerRect_, screen);
        decoration_ = DecorationFor(BorderStyleForCode(settings_.BorderStyleCode), settings_.ShowSystemMenu,
                                    settings_.ShowMaximizeButton, settings_.ShowMinimizeButton);
        break;
    case 1:
        // The skin gives the size when the window is shown; it is centred then.
        outerRect_.reset();
        decoration_ = DecorationFor(TBorderStyle::None, true, false, false);
        centreOnShow_ = true;
        break;
    default:
        break;
    }
    ApplyDecoration();

    // No text selection when the reader may not copy.
    if (settings_.DisableContextMenu || settings_.DisableCopy)
        Browser->SetHostUIFlags(Browser->HostUIFlags() | browser::HostUIDialog);

    // Icon and caption, of the window and of the application.
    if (auto icon = PixbufFromImage(settings_.BookIcon)) {
        set_icon(icon);
        Gtk::Window::set_default_icon(icon);
    }
    const std::string caption = platform::ClippedCaption(platform::AnsiToUtf8(settings_.Title));
    set_title(caption);
    g_set_application_name(caption.c_str());
}

void TMainForm::ApplyDecoration() {
    set_decorated(decoration_.Decorated);
    set_resizable(decoration_.Resizable);
    set_type_hint(decoration_.ToolWindow ? Gdk::WINDOW_TYPE_HINT_UTILITY : Gdk::WINDOW_TYPE_HINT_NORMAL);
    set_deletable(decoration_.SystemMenu);
    if (outerRect_) {
        // The frame is not known before the window manager has taken the
        // window; until then the outer size stands for the inside.
        const int w = ClampSize(outerRect_->Width), h = ClampSize(outerRect_->Height);
        set_default_size(w, h);
        if (!decoration_.Resizable)
            set_size_request(w, h);
        move(ClampPosition(outerRect_->Left), ClampPosition(outerRect_->Top));
    }
    if (get_realized())
        ApplyWindowManagerHints();
}

void TMainForm::on_realize() {
    Gtk::Window::on_realize();
    ApplyWindowManagerHints();
}

void TMainForm::ApplyWindowManagerHints() {
    GdkWindow* window = get_window() ? get_window()->gobj() : nullptr;
    if (!window)
        return;
    // The border icons, as the window manager's decorations and functions.
    if (decoration_.Decorated) {
        int decor = GDK_DECOR_BORDER | GDK_DECOR_TITLE;
        if (decoration_.Resizable)
            decor |= GDK_DECOR_RESIZEH;
        if (decoration_.SystemMenu)
            decor |= GDK_DECOR_MENU;
        if (decoration_.MinimizeBox)
            decor |= GDK_DECOR_MINIMIZE;
        if (decoration_.MaximizeBox)
            decor |= GDK_DECOR_MAXIMIZE;
        gdk_window_set_decorations(window, GdkWMDecoration(decor));
    }
    int functions = GDK_FUNC_MOVE;
    if (decoration_.Resizable)
        functions |= GDK_FUNC_RESIZE;
    if (decoration_.SystemMenu)
        functions |= GDK_FUNC_CLOSE;
    if (decoration_.MinimizeBox)
        functions |= GDK_FUNC_MINIMIZE;
    if (decoration_.MaximizeBox)
        functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(window, GdkWMFunction(functions));
    RequestFrameExtents();
}

void TMainForm::RequestFrameExtents() {
    // Asks the window manager for the frame it will give the window, so that
    // the outer size is right from the first frame on screen.
    if (outerRect_ && decoration_.Decorated && get_window())
        viewer::RequestFrameExtents(get_window()->gobj());
}

void TMainForm::ApplyOuterGeometry() {
    if (!outerRect_ || geometrySettled_)
        return;
    // The window manager's frame is in device pixels; the window's sizes are
    // in the desktop's scaled ones.
    const TFrameExtents f = ReadFrameExtents(get_window() ? get_window()->gobj() : nullptr);
    // Rounded down, so that a window fitted to the work area stays inside it.
    const int64_t scale = std::max(1, get_scale_factor());
    const auto inside = [scale](int outer, int frame) {
        return static_cast<int>((int64_t{outer} * scale - frame) / scale);
    };
    const int w = ClampSize(inside(outerRect_->Width, f.Left + f.Right));
    const int h = ClampSize(inside(outerRect_->Height, f.Top + f.Bottom));
    if (!decoration_.Resizable)
        set_size_request(w, h);
    resize(w, h);
    move(ClampPosition(outerRect_->Left), ClampPosition(outerRect_->Top));
}

bool TMainForm::on_property_notify_event(GdkEventProperty* event) {
    if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))
        ApplyOuterGeometry();
    return Gtk::Window::on_property_notify_event(event);
}

bool TMainForm::on_map_event(GdkEventAny* event) {
    ApplyOuterGeometry();
    // From now on the reader owns the size; a later change of the frame (a
    // maximized window loses its border) must not resize the window.
    geometrySettled_ = true;
    return Gtk::Window::on_map_event(event);
}

void TMainForm::PostOpeningMessage() {
    // Default priority, as the toolkit's own input: the request is taken
    // before the idle work of drawing. The slot of this window is gone with it.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &TMainForm::OpeningMessageRequested),
                                     Glib::PRIORITY_DEFAULT);
}

void TMainForm::OpeningMessageRequested() {
    Guarded([this] { OpeningMessage(); });
}

void TMainForm::on_show() {
    // The show handler runs before the window is mapped, as the layout it
    // builds decides the size the window appears in. Its failure ends it at
    // that step; the window is shown all the same.
    if (!shown_) {
        shown_ = true;
        // On the X server before the handler runs: a box it shows (a font
        // that cannot be written, the display mode's message) stays over
        // this window only when the window exists there.
        if (!get_realized())
            realize();
        Guarded([this] { FormShow(); });
    }
    Gtk::Window::on_show();
}

void TMainForm::FormShow() {
    // The book's fonts, before anything is loaded into the view: its page
    // process reads the fonts once, when the first load starts it.
    browser::InstallBookFonts(settings_);

    // A book that did not load shows nothing of its own; the window
    // says why, on a page of the reader's.
    if (!book_.IsLoaded()) {
        Browser->LoadHtml(InvalidBookPage(book_.Path(), book_.LoadError()));
        return;
    }

    // The About box's texts, from the book.
    if (dialogs_.FillAbout)
        dialogs_.FillAbout(book_);

    // The book's display mode, before the layout, which must fit the new
    // screen.
    if (settings_.DisplayMode == 1)
        EnterFullScreen(settings_, DirectDrawObject,
                        [this](const std::string& text) { ShowMessageBox(this, text); });

    // Layout by InterfaceKind: the classic toolbar or the skin; with any
    // other value the view fills the window.
    const TCommandClick click = [this](Gtk::Widget& sender) { CommandButtonClick(sender); };
    if (settings_.InterfaceKind == 0)
        BuildToolbar(ClientArea, ToolBarPanel, settings_, click);
    else if (settings_.InterfaceKind == 1)
        BuildSkin(*this, ClientArea, *Browser, settings_, click,
                  SkinFitFactor(settings_.SkinImage.Width(), settings_.SkinImage.Height(), MeasureScreen()));
    BrowserCommandStateChange(Browser->CanGoBack(), Browser->CanGoForward());

    if (centreOnShow_) {
        int w = 0, h = 0;
        get_size(w, h);
        const TWindowRect r = SkinnedWindowRect(w, h, MeasureScreen());
        move(ClampPosition(r.Left), ClampPosition(r.Top));
    }

    // The opening message, when no splash screen will ask for it.
    if (!settings_.SplashEnabled && settings_.ShowOpeningMessage)
        PostOpeningMessage();

    // The first page, at the port the page server drew when start-up
    // made it.
    const int port = server_.Port();
    if (TraceEnabled())
        Trace("port " + std::to_string(port));
    Browser->Navigate(platform::AnsiToUtf8(server::PageAddress(port, CurrentPage)));
}

void TMainForm::FormActivate() {
    server_.Start();
    Trace("server-start");
    // Back from a dialog the keyboard stays on the button that opened it;
    // else it is the page's, whatever the toolkit chose when the window came up.
    if (!buttonsHaveKeyboard_ || !get_focus() || !IsCommandButton(*get_focus()))
        Browser->GrabFocus();
    // The first page may have been asked for while another form of ours was
    // active and the server stopped (the opening message); the reader must
    // see it once the window is active again.
    if (!reloadPending_.empty()) {
        const std::string address = std::exchange(reloadPending_, {});
        Browser->Navigate(address);
    }
}

void TMainForm::FormDeactivate() {
    server_.Stop();
    Trace("server-stop");
}

void TMainForm::on_hide() {
    if (!hidden_) {
        hidden_ = true;
        Guarded([this] { FormHide(); });
    }
    Gtk::Window::on_hide();
}

void TMainForm::FormHide() {
    // The book's fonts go with the window.
    browser::RemoveBookFonts(settings_);
    // The desktop's display mode comes back.
    if (settings_.DisplayMode == 1 && DirectDrawObject)
        LeaveFullScreen(DirectDrawObject);
}

void TMainForm::FormDestroy() {
    if (destroyed_)
        return;
    destroyed_ = true;
    // A screen saver that was already off stays off.
    if (book_.IsLoaded() && settings_.DisableScreenSaver) {
        if (ScreenSaverWasActive)
            SetScreenSaverState(screenSaver_);
        else
            TurnScreenSaverOff();
    }
    // The page to open next time, when the book remembers it.
    if (settings_.RememberLastPage && BookRegistry)
        BookRegistry->WriteLastPageViewed(CurrentPage);
    // The book's key is closed.
    BookRegistry.reset();
}

void TMainForm::FormCloseQuery() {
    // The closing message only delays the close; the query never refuses.
    if (settings_.ShowClosingMessage && dialogs_.ExecuteMessage && !withoutMessage_) {
        Trace("closing-message");
        dialogs_.ExecuteMessage(CaptionName(settings_.Title), settings_.ClosingMessage);
    }
}

void TMainForm::OpeningMessage() {
    if (settings_.ShowOpeningMessage && dialogs_.ExecuteMessage) {
        Trace("opening-message");
        dialogs_.ExecuteMessage(CaptionName(settings_.Title), settings_.OpeningMessage);
    }
}

void TMainForm::Close() {
    // One close at a time: a second request while the closing message is
    // open is the same close.
    if (closing_ || closed_)
        return;
    closing_ = true;
    try {
        FormCloseQuery();
    } catch (...) {
        closing_ = false;
        throw;
    }
    closing_ = false;
    closed_ = true;
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

void TMainForm::CloseWithoutMessage() {
    withoutMessage_ = true;
    Trace("close-without-message");
    // A dialog shown modally runs a loop of its own, and the close cannot
    // end before that loop does: hiding the dialog ends it. A close already
    // under way (its closing message open) then goes on by itself.
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        GtkWindow* window = GTK_WINDOW(w->data);
        if (window != gobj() && gtk_window_get_modal(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
            gtk_widget_hide(GTK_WIDGET(window));
    }
    g_list_free(windows);
    Close();
}

bool TMainForm::on_delete_event(GdkEventAny*) {
    Guarded([this] { Close(); });
    return true; // the teardown hides and destroys the window
}

std::optional<std::string> TMainForm::BookPagePath(const std::string& address) const {
    std::string ansi;
    if (!platform::Utf8ToAnsi(address, ansi))
        ansi = address;
    const int port = server_.Port();
    const std::string prefix = server::AddressPrefix(port);
    // The prefix must end at the port: "...:8080" is no prefix of "...:80801/".
    if (ansi.compare(0, prefix.size(), prefix) != 0 ||
        (ansi.size() > prefix.size() && ansi[prefix.size()] != '/'))
        return std::nullopt;
    return server::PagePathFromAddress(port, ansi);
}

void TMainForm::BrowserDocumentComplete(bool topLevel, const std::string& address) {
    if (TraceEnabled())
        Trace(std::string("document-complete ") + (topLevel ? "top " : "frame ") + address);
    // Only pages of the book count: about:blank, error pages and other sites
    // leave the page to remember as it was.
    if (std::optional<std::string> page = BookPagePath(address)) {
        CurrentPage = std::move(*page);
        reloadTries_ = 0;
    }
}

void TMainForm::BrowserNavigateError(const std::string& address) {
    if (!BookPagePath(address))
        return;
    if (TraceEnabled())
        Trace("navigate-error " + address);
    if (!server_.Active()) {
        reloadPending_ = address; // loaded again when the window is active
    } else if (reloadTries_++ == 0) {
        // Refused just before the window became active again: once more now.
        Browser->Navigate(address);
    }
}

void TMainForm::BrowserProcessEnded(browser::ProcessEnd reason) {
    using namespace std::chrono_literals;
    const char* why = reason == browser::ProcessEnd::Crashed       ? "crashed"
                      : reason == browser::ProcessEnd::MemoryLimit ? "memory-limit"
                                                                   : "ended";
    g_log("folioquay", G_LOG_LEVEL_WARNING, "the page process ended (%s)", why);
    Trace(std::string("process-ended ") + why);
    // A book that did not load has no page to come back to.
    if (closed_ || !book_.IsLoaded())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (Browser->ShowsProcessEndedPage()) {
        // The reader's own page lost its process too. It is shown again,
        // but once a minute at most: a page process that cannot even start
        // must not be started over and over.
        if (!endedPageShown_ || now - *endedPageShown_ >= 1min) {
            endedPageShown_ = now;
            Browser->ShowProcessEndedPage(Browser->Address());
        }
        return;
    }
    processEnds_.push_back(now);
    while (processEnds_.size() > 3 || now - processEnds_.front() >= 1min)
        processEnds_.pop_front();
    // The document on screen when it is the book's (a frameset stays one),
    // else the window's page, which is the start page until one completes.
    const std::string shown = Browser->Address();
    const bool showsBookPage = BookPagePath(shown).has_value();
    const std::string address =
        showsBookPage ? shown : platform::AnsiToUtf8(server::PageAddress(server_.Port(), CurrentPage));
    if (processEnds_.size() >= 3) {
        // Three ends within a minute: the page is likely to end it again.
        Trace("process-ended-page " + address);
        endedPageShown_ = now;
        Browser->ShowProcessEndedPage(address);
        return;
    }
    Trace("reload " + address);
    if (showsBookPage && Browser->HasDocument())
        Browser->Refresh();
    else
        Browser->Navigate(address);
}

void TMainForm::BrowserCommandStateChange(bool canGoBack, bool canGoForward) {
    // Enabled first: a focused Back that turns off hands the focus to a
    // Forward that has just turned on.
    for (bool enable : {true, false}) {
        if (canGoBack == enable)
            EnableCommandButtons(ClientArea, book::cmdBack, enable);
        if (canGoForward == enable)
            EnableCommandButtons(ClientArea, book::cmdForward, enable);
    }
    if (TraceEnabled())
        Trace(std::string("history ") + (canGoBack ? "back" : "-") + " " + (canGoForward ? "forward" : "-"));
}

void TMainForm::SwitchFocusPane() {
    Gtk::Widget* focus = get_focus();
    buttonsHaveKeyboard_ = !(focus && IsCommandButton(*focus)) && FocusCommandButtons(ClientArea);
    if (!buttonsHaveKeyboard_)
        Browser->GrabFocus();
    Trace(buttonsHaveKeyboard_ ? "keyboard buttons" : "keyboard page");
}

void TMainForm::BrowserHandlerFailed(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        errors_.ShowCurrentException();
    }
}

void TMainForm::Guarded(const std::function<void()>& call) const {
    errors_.Guarded(call);
}

} // namespace viewer
