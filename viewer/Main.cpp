#include "viewer/Main.h"

#include "book/Book.h"
#include "browser/EmbeddedFonts.h"
#include "platform/Caption.h"
#include "platform/CodePage.h"
#include "platform/Translation.h"
#include "server/HTTPServer.h"
#include "server/PageAddress.h"
#include "viewer/ErrorBox.h"
#include "viewer/InvalidBookPage.h"
#include "viewer/Screen.h"
#include "viewer/Skin.h"
#include "viewer/Toolbar.h"
#include "viewer/Trace.h"

#include <gdkmm/pixbuf.h>
#include <glib.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <utility>

namespace viewer {

namespace {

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

TMainForm::TMainForm(book::TBook& book, server::THTTPServer& server, TScreen& screen, const TErrorBox& errors)
    : book_(book), server_(server), screen_(screen), errors_(errors), settings_(book.Settings()),
      chrome_(*this), desktop_(settings_), session_(book), activation_(server),
      commands_(*this, book, server, session_, activation_, errors) {
    // The window as designed.
    set_title(platform::Tr("eBook"));

    // The pages' own storage is the book's alone, kept between runs under
    // its storage key, which no other book's settings can claim. Its cache
    // holds the copies of one state of the book file only.
    const TWebsiteDataFolders storage = WebsiteDataFolders(book_.StorageKey());
    const std::string cache = BookFileCacheFolder(storage.Cache, BookFileStamp(book_));
    browser_ = std::make_unique<browser::TBrowser>(static_cast<browser::TBrowserDelegate&>(commands_),
                                                   browser::TBrowserStorage{storage.Data, cache});
    toolBarPanel_.set_size_request(-1, 26);
    toolBarPanel_.set_no_show_all(true);
    toolBarPanel_.hide();
    clientArea_.pack_start(toolBarPanel_, Gtk::PACK_SHRINK);
    pageArea_ = std::make_unique<TPageArea>(browser_->Widget());
    clientArea_.pack_start(*pageArea_, Gtk::PACK_EXPAND_WIDGET);
    add(clientArea_);
    clientArea_.show();
    pageArea_->show();
    browser_->Widget().show();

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
    // the view's key and context events, which reach the commands through
    // the view's delegate from the moment the view exists.

    // The book's state, and the page to open.
    session_.Open();
    // The page's zoom of the last run, whatever the book remembers.
    commands_.RestoreZoom();

    // A book that did not load keeps the design window and shows nothing.
    if (!book_.IsLoaded()) {
        set_title(platform::Tr("Invalid eBook"));
        chrome_.Apply();
        return;
    }

    // Above other windows when the book says so.
    if (settings_.StayOnTop)
        set_keep_above(true);

    desktop_.TurnScreenSaverOff();

    // Geometry and border.
    chrome_.TakeBook(settings_, MeasureScreen());
    chrome_.Apply();

    // No text selection when the reader may not copy.
    if (settings_.DisableContextMenu || settings_.DisableCopy)
        browser_->SetViewFlags(browser_->ViewFlags() | browser::ViewNoSelection);

    // Icon and caption, of the window and of the application.
    if (auto icon = PixbufFromImage(settings_.BookIcon)) {
        set_icon(icon);
        Gtk::Window::set_default_icon(icon);
    }
    const std::string caption = platform::ClippedCaption(platform::AnsiToUtf8(settings_.Title));
    set_title(caption);
    g_set_application_name(caption.c_str());
}

void TMainForm::on_realize() {
    Gtk::Window::on_realize();
    chrome_.Realized();
}

bool TMainForm::on_property_notify_event(GdkEventProperty* event) {
    chrome_.PropertyChanged(*event);
    return Gtk::Window::on_property_notify_event(event);
}

bool TMainForm::on_map_event(GdkEventAny* event) {
    chrome_.Mapped();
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
        browser_->LoadHtml(InvalidBookPage(book_.Path(), book_.LoadError()));
        return;
    }

    // The About box's texts, from the book.
    if (dialogs_.FillAbout)
        dialogs_.FillAbout(book_);

    // The book's display mode, before the layout, which must fit the new
    // screen.
    desktop_.EnterDisplayMode([this](const std::string& text) { ShowMessageBox(this, text); });

    // Layout by InterfaceKind: the classic toolbar or the skin; with any
    // other value the view fills the window.
    const TCommandClick click = [this](Gtk::Widget& sender) { commands_.CommandButtonClick(sender); };
    if (settings_.InterfaceKind == 0)
        BuildToolbar(clientArea_, toolBarPanel_, settings_, click);
    else if (settings_.InterfaceKind == 1)
        BuildSkin(*this, clientArea_, *browser_, settings_, click,
                  SkinFitFactor(settings_.SkinImage.Width(), settings_.SkinImage.Height(), MeasureScreen()),
                  pageArea_.get());
    commands_.BrowserCommandStateChange(browser_->CanGoBack(), browser_->CanGoForward());

    chrome_.PlaceSkinnedWindow();

    // The opening message, when no splash screen will ask for it.
    if (!settings_.SplashEnabled && settings_.ShowOpeningMessage)
        PostOpeningMessage();

    // The first page, at the port the page server drew when start-up
    // made it.
    const int port = server_.Port();
    if (TraceEnabled())
        Trace("port " + std::to_string(port));
    browser_->Navigate(platform::AnsiToUtf8(server::PageAddress(port, session_.CurrentPage())));
}

void TMainForm::FormActivate() {
    std::optional<std::string> refused = activation_.Activate();
    // Back from a dialog the keyboard stays on the button that opened it;
    // else it is the page's, whatever the toolkit chose when the window came up.
    if (!commands_.ButtonsHaveKeyboard() || !get_focus() || !IsCommandButton(*get_focus()))
        browser_->GrabFocus();
    // The first page may have been asked for while another form of ours was
    // active and the server stopped (the opening message); the reader must
    // see it once the window is active again.
    if (refused)
        browser_->Navigate(*refused);
}

void TMainForm::FormDeactivate() {
    activation_.Deactivate();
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
    desktop_.LeaveDisplayMode();
}

void TMainForm::FormDestroy() {
    if (destroyed_)
        return;
    destroyed_ = true;
    desktop_.RestoreScreenSaver();
    // The page to open next time, when the book remembers it; the book's
    // state is closed.
    session_.Close();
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

bool TMainForm::on_key_press_event(GdkEventKey* event) {
    return commands_.WindowKeyPress(*event) || Gtk::Window::on_key_press_event(event);
}

bool TMainForm::on_button_press_event(GdkEventButton* event) {
    return commands_.WindowButtonPress(*event) || Gtk::Window::on_button_press_event(event);
}

void TMainForm::Guarded(const std::function<void()>& call) const {
    errors_.Guarded(call);
}

} // namespace viewer
