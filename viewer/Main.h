#pragma once

#include "browser/Browser.h"
#include "browser/KeyPolicy.h"
#include "viewer/BookRegistry.h"
#include "viewer/Commands.h"
#include "viewer/FindDialog.h"
#include "viewer/FullScreen.h"
#include "viewer/Geometry.h"
#include "viewer/ScreenSaver.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <gtkmm/box.h>
#include <gtkmm/window.h>
#include <memory>
#include <optional>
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

// The viewer's main window: the one window that shows the book.
class TMainForm : public Gtk::Window, private browser::TBrowserDelegate, private TCommandTarget {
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

    // ---- commands and find in page (MainCommands.cpp) ----
    // The click handler of every command button: the sender's tag names the
    // command.
    void CommandButtonClick(Gtk::Widget& sender);
    void FindDialogShow();
    void FindDialogFind();
    // Finds the last find text again, down or up, with the dialog's other
    // options; opens the dialog when nothing was searched yet.
    void FindAgain(bool down);
    // Made on the first Find command, kept for the window's life.
    std::unique_ptr<TFindDialog> FindDialog;

    book::TBook& Book() { return book_; }
    const TFormDialogs& Dialogs() const { return dialogs_; }

    // ---- components and state ----
    Gtk::Box ClientArea{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box ToolBarPanel{Gtk::ORIENTATION_HORIZONTAL}; // filled by the classic toolbar
    std::unique_ptr<browser::TBrowser> Browser;
    // The page shown now, as a page path (ANSI): the start page, the one
    // stored by the last run, or the last completed document of the book.
    std::string CurrentPage;
    std::unique_ptr<TBookRegistry> BookRegistry;
    bool ScreenSaverWasActive = false;
    // The display switched to the book's mode, while it is held (DisplayMode 1).
    TDisplayModeObject DirectDrawObject;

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
    // browser::TBrowserDelegate
    void BrowserDocumentComplete(bool topLevel, const std::string& address) override;
    void BrowserNavigateError(const std::string& address) override;
    void BrowserProcessEnded(browser::ProcessEnd reason) override;
    void BrowserCommandStateChange(bool canGoBack, bool canGoForward) override;
    void BrowserHandlerFailed(std::exception_ptr error) override;
    // The browser event policy (MainCommands.cpp).
    browser::HostAnswer BrowserShowContextMenu(browser::ContextMenuRequest& request) override;
    browser::HostAnswer BrowserTranslateAccelerator(const browser::KeyMessage& key) override;
    browser::HostAnswer BrowserMouseButton(const browser::ButtonMessage& button) override;
    browser::HostAnswer BrowserMouseWheel(const browser::WheelMessage& wheel) override;
    void RunKeyAction(browser::KeyAction action);
    void SearchPage(const std::string& text, bool down);
    // The page's zoom: the level kept in the book's state, and a step of it.
    void RestoreZoom();
    void Zoom(browser::KeyAction action);
    void BrowserCloseQuery() override;
    void BrowserNewWindow2(const std::string& address) override;
    void BrowserTitleChange(const std::string& title) override;
    void BrowserPrintRequest() override;
    // TCommandTarget
    bool CommandGoBack() override;
    bool CommandGoForward() override;
    void CommandStop() override;
    bool CommandHasDocument() const override;
    void CommandRefresh() override;
    void CommandHome() override;
    void CommandShowFind() override;
    bool CommandPrintForbidden() const override;
    void CommandShowMessage(const std::string& text) override;
    void CommandPrint() override;
    void CommandShowAbout() override;
    void CommandClose() override;

    // The page path of a book address (UTF-8, from the view), or nothing for
    // any address that is not a page of this book's server.
    std::optional<std::string> BookPagePath(const std::string& address) const;
    // F6: the keyboard goes from the page to the toolbar's (or the skin's)
    // buttons and back.
    void SwitchFocusPane();
    void OpeningMessageRequested();
    void ApplyDecoration();
    void ApplyWindowManagerHints();
    void ApplyOuterGeometry();
    void RequestFrameExtents();

    // Runs the call and shows what it throws in the error box.
    void Guarded(const std::function<void()>& call) const;

    book::TBook& book_;
    server::THTTPServer& server_;
    TScreen& screen_;
    const TErrorBox& errors_;
    const book::TBookSettings& settings_; // the book's, read-only
    TFormDialogs dialogs_;
    TScreenSaverState screenSaver_;
    TWindowDecoration decoration_;
    std::optional<TWindowRect> outerRect_; // the classic window's wanted frame
    bool centreOnShow_ = false;            // the skinned window's placement
    bool geometrySettled_ = false;
    std::string reloadPending_; // a first page refused while the server was stopped
    int reloadTries_ = 0;
    // When the view's page process last ended, the last three times, and
    // when the reader's own page about it was last shown.
    std::deque<std::chrono::steady_clock::time_point> processEnds_;
    std::optional<std::chrono::steady_clock::time_point> endedPageShown_;
    bool withoutMessage_ = false;
    bool closing_ = false;
    bool closed_ = false;
    bool shown_ = false;
    bool hidden_ = false;
    bool destroyed_ = false;
    bool buttonsHaveKeyboard_ = false; // F6 took the keyboard to the buttons
    bool findRangeNone_ = true;        // FindRange is none: the next find takes a fresh one
};

// What the desktop measures now: the primary monitor, its work area and the
// box around all monitors.
TScreenMetrics MeasureScreen();

} // namespace viewer
