#pragma once

// The viewer's main window: the one window that shows the book. It wires
// parts that each have a file of their own:
//   TWindowChrome      decoration, the window manager's hints, the frame, placement
//   TDesktopModes      the screen saver and the display mode while the book runs
//   TBookSession       the page shown now and the book's stored state (last page and place,
//                      zoom, bookmarks)
//   TServerActivation  the page server listening while the window is active
//   TPageArea          the view with the notes over it: a link's target, the zoom
//   TMainCommands      commands, keys, find, zoom and the answers to the view's events
//                      (with TPageRecovery, what to do when the page process ends)
// The window itself keeps the toolkit's events in their order (FormCreate,
// FormShow, FormActivate, FormDeactivate, FormHide, FormDestroy) and the
// close of the book.

#include "browser/Browser.h"
#include "viewer/BookSession.h"
#include "viewer/DesktopModes.h"
#include "viewer/MainCommands.h"
#include "viewer/PageArea.h"
#include "viewer/ServerActivation.h"
#include "viewer/WindowChrome.h"

#include <functional>
#include <gtkmm/box.h>
#include <gtkmm/window.h>
#include <memory>
#include <string>

namespace book {
class TBook;
struct TBookSettings;
} // namespace book
namespace server {
class THTTPServer;
}

namespace viewer {

class TErrorBox;
class TScreen;

// What the main window needs of the dialogs, which the shell creates after
// it (they are owned by the shell, above this layer). Texts are ANSI.
struct TFormDialogs {
    std::function<void(const std::string& caption, const std::string& text)> ExecuteMessage;
    std::function<void(const book::TBook&)> FillAbout;
    std::function<void()> ShowAbout;
};

class TMainForm : public Gtk::Window {
public:
    // Creates the window hidden, one of the screen's forms; FormCreate runs
    // now. The book, its page server, the screen and the error box outlive
    // the window.
    TMainForm(book::TBook& book, server::THTTPServer& server, TScreen& screen, const TErrorBox& errors);
    // FormDestroy runs now.
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    void SetDialogs(TFormDialogs dialogs) { dialogs_ = std::move(dialogs); }
    const TFormDialogs& Dialogs() const { return dialogs_; }

    // Asks for the book's opening message. It is shown once the main loop
    // takes the request, never inside this call; a request left when the
    // window is gone is dropped.
    void PostOpeningMessage();

    // Closes the book the way every route does: the close query first, then
    // the main loop ends. Hiding and destroying follow in the teardown.
    void Close();
    // Whether the book was closed; a close before the main loop runs (a
    // signal met while a dialog of the start-up was open) means it must
    // not run at all.
    bool Closed() const { return closed_; }
    // Closes the book as its close button would but without the closing
    // message, and without waiting for the reader: dialogs open over the
    // window are closed first (a signal asked the program to end).
    void CloseWithoutMessage();

    // The window's life, in the order the toolkit raises it.
    void FormCreate();
    void FormShow();
    void FormActivate();
    void FormDeactivate();
    void FormHide();
    void FormDestroy();
    // The book's closing message, when it has one; the close goes on after it.
    void FormCloseQuery();
    // The opening message, when the book has one; a posted request's handler.
    void OpeningMessage();

    // The parts, for the window's own parts and for windows that work with it.
    book::TBook& Book() { return book_; }
    browser::TBrowser& Browser() { return *browser_; }
    // The window's one child: the toolbar panel (classic window) above the
    // view, or the skin's layout around it.
    Gtk::Box& ClientArea() { return clientArea_; }
    // The view with the notes over it (where a link leads, the zoom).
    TPageArea& PageArea() { return *pageArea_; }
    TBookSession& Session() { return session_; }
    TMainCommands& Commands() { return commands_; }

protected:
    void on_show() override;
    void on_hide() override;
    bool on_delete_event(GdkEventAny* event) override;
    bool on_map_event(GdkEventAny* event) override;
    bool on_property_notify_event(GdkEventProperty* event) override;
    void on_realize() override;
    // FormKeyPress, for keys that reach the window itself.
    bool on_key_press_event(GdkEventKey* event) override;
    // The side buttons pressed anywhere in the window but the view, whose
    // own go through its hook.
    bool on_button_press_event(GdkEventButton* event) override;

private:
    void OpeningMessageRequested();
    // Runs the call and shows what it throws in the error box.
    void Guarded(const std::function<void()>& call) const;

    // Borrowed: they outlive the window.
    book::TBook& book_;
    server::THTTPServer& server_;
    TScreen& screen_;
    const TErrorBox& errors_;
    const book::TBookSettings& settings_; // the book's, read-only
    TFormDialogs dialogs_;

    // Owned parts, made in this order and gone in the reverse one.
    TWindowChrome chrome_;
    TDesktopModes desktop_;
    TBookSession session_;
    TServerActivation activation_;
    TMainCommands commands_;
    Gtk::Box clientArea_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box toolBarPanel_{Gtk::ORIENTATION_HORIZONTAL}; // filled by the classic toolbar
    std::unique_ptr<TPageArea> pageArea_;                // holds the view; gone after it
    std::unique_ptr<browser::TBrowser> browser_;         // answers to commands_

    bool withoutMessage_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool shown_ = false;
    bool hidden_ = false;
    bool destroyed_ = false;
};

} // namespace viewer
