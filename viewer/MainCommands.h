#pragma once

// The main window's answers: the commands of its buttons and keys, find in
// page, the page's zoom, F6 between the page and the buttons, and what the
// view reports (pages completed or refused, the page process ended, the
// context menu, keys, new windows, the title, printing).

#include "browser/Browser.h"
#include "browser/Find.h"
#include "browser/KeyPolicy.h"
#include "viewer/BookmarksWindow.h"
#include "viewer/Commands.h"
#include "viewer/FindDialog.h"
#include "viewer/PageRecovery.h"
#include "viewer/SearchWindow.h"

#include <exception>
#include <gdk/gdk.h>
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

class TBookSession;
class TErrorBox;
class TMainForm;
class TServerActivation;

class TMainCommands : public browser::TBrowserDelegate, public TCommandTarget {
public:
    // Everything handed in outlives this; the window's view is reached
    // through the window once it has made it.
    TMainCommands(TMainForm& form, const book::TBook& book, server::THTTPServer& server,
                  TBookSession& session, TServerActivation& activation, const TErrorBox& errors);
    TMainCommands(const TMainCommands&) = delete;
    TMainCommands& operator=(const TMainCommands&) = delete;

    // The click handler of every command button: the sender's tag names the
    // command.
    void CommandButtonClick(Gtk::Widget& sender);
    // The page's zoom of the last run, whatever the book remembers.
    void RestoreZoom();

    // Keys and buttons that reach the window itself, not the view: whether
    // they were taken.
    bool WindowKeyPress(const GdkEventKey& event);
    bool WindowButtonPress(const GdkEventButton& event);
    // F6 took the keyboard to the toolbar's (or the skin's) buttons.
    bool ButtonsHaveKeyboard() const { return buttonsHaveKeyboard_; }

    // Finds the last find text again, down or up, with the dialog's other
    // options; opens the dialog when nothing was searched yet.
    void FindAgain(bool down);

    // browser::TBrowserDelegate
    void BrowserDocumentComplete(bool topLevel, const std::string& address) override;
    void BrowserNavigateError(const std::string& address) override;
    void BrowserProcessEnded(browser::ProcessEnd reason) override;
    void BrowserCommandStateChange(bool canGoBack, bool canGoForward) override;
    void BrowserPlaceChanged(const browser::PlaceMessage& place) override;
    void BrowserHandlerFailed(std::exception_ptr error) override;
    browser::HostAnswer BrowserShowContextMenu(browser::ContextMenuRequest& request) override;
    browser::HostAnswer BrowserKeyEvent(const browser::KeyMessage& key) override;
    browser::HostAnswer BrowserMouseButton(const browser::ButtonMessage& button) override;
    browser::HostAnswer BrowserMouseWheel(const browser::WheelMessage& wheel) override;
    void BrowserCloseQuery() override;
    void BrowserNewWindowRequested(const std::string& address) override;
    void BrowserTitleChange(const std::string& title) override;
    void BrowserLinkHover(const std::string& address) override;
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
    void CommandShowSearch() override;

    // Opens a page the book search found and, once it is shown, selects
    // match on it with find in page; F3 then finds its next one.
    void OpenSearchHit(const std::string& page, const std::string& match);
    void CommandShowBookmarks() override;

    // Ctrl+D: the page shown now, at its place, among the book's bookmarks.
    void AddBookmark();

private:
    void OpenBookmark(size_t index);
    browser::TBrowser& View() const;
    // Prints the page; with askFirst through the print dialog.
    void Print(bool askFirst);
    void RunKeyAction(browser::KeyAction action);
    TFindDialog& FindDialog();
    void FindDialogShow();
    void FindDialogFind();
    void SearchPage(const std::string& text, bool down);
    // Moves the find dialog off the match it found.
    void KeepFindDialogClear(const browser::FindResult& match);
    void Zoom(browser::KeyAction action);
    void SwitchFocusPane();
    // The page path of a book address (UTF-8, from the view), or nothing for
    // any address that is not a page of this book's server.
    std::optional<std::string> BookPagePath(const std::string& address) const;
    // Where a link leads, for the reader: its place in the book for a page
    // of the book (never the loopback address), else its address.
    std::string LinkTarget(const std::string& address) const;

    TMainForm& form_;
    const book::TBook& book_;
    const book::TBookSettings& settings_; // the book's, read-only
    server::THTTPServer& server_;
    TBookSession& session_;
    TServerActivation& activation_;
    const TErrorBox& errors_;
    TPageRecovery recovery_;
    // Made on the first Find command, kept for the window's life.
    std::unique_ptr<TFindDialog> findDialog_;
    // Made on the first Search command, kept for the window's life.
    std::unique_ptr<TSearchWindow> searchWindow_;
    std::string pendingMatch_; // selected once the page a search opened is shown
    // Made on the first Bookmarks command, kept likewise.
    std::unique_ptr<TBookmarksWindow> bookmarksWindow_;
    bool findRangeNone_ = true;        // the next find takes a fresh range of the page
    bool buttonsHaveKeyboard_ = false; // F6 took the keyboard to the buttons
};

} // namespace viewer
