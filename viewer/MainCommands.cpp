#include "viewer/MainCommands.h"

#include "book/Book.h"
#include "browser/Caption.h"
#include "browser/Find.h"
#include "browser/KeyPolicy.h"
#include "browser/MenuPolicy.h"
#include "browser/Printing.h"
#include "browser/Zoom.h"
#include "platform/CodePage.h"
#include "platform/ShellOpen.h"
#include "platform/Translation.h"
#include "server/HTTPServer.h"
#include "server/PageAddress.h"
#include "viewer/BookRegistry.h"
#include "viewer/BookSession.h"
#include "viewer/ErrorBox.h"
#include "viewer/FullScreen.h"
#include "viewer/Main.h"
#include "viewer/ServerActivation.h"
#include "viewer/Toolbar.h"
#include "viewer/Trace.h"

#include <cstdlib>
#include <glib.h>
#include <string>
#include <utility>

namespace viewer {

namespace {

// Only web addresses go to the desktop's browser for a page's new window.
bool IsWebAddress(const std::string& address) {
    return g_ascii_strncasecmp(address.c_str(), "http://", 7) == 0 ||
           g_ascii_strncasecmp(address.c_str(), "https://", 8) == 0;
}

// "context-menu KIND ID,ID,-,ID" for the trace: the items shown, "-" for a
// separator; "none" when no menu follows.
void TraceMenu(const browser::ContextMenuRequest& request, bool shown) {
    if (!TraceEnabled())
        return;
    std::string line = "context-menu " + std::to_string(request.Kind) + " ";
    if (!shown || request.Items.empty()) {
        line += "none";
    } else {
        for (size_t i = 0; i < request.Items.size(); ++i) {
            if (i)
                line += ',';
            line += request.Items[i].Separator ? "-" : std::to_string(request.Items[i].CommandId);
        }
    }
    Trace(line);
}

void TraceZoom(double level) {
    if (!TraceEnabled())
        return;
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_formatd(text, sizeof text, "%.4g", level);
    Trace(std::string("zoom ") + text);
}

} // namespace

TMainCommands::TMainCommands(TMainForm& form, const book::TBook& book, server::THTTPServer& server,
                             TBookSession& session, TServerActivation& activation, const TErrorBox& errors)
    : form_(form), book_(book), settings_(book.Settings()), server_(server), session_(session),
      activation_(activation), errors_(errors) {}

browser::TBrowser& TMainCommands::View() const {
    return form_.Browser();
}

// ---- commands ----

void TMainCommands::CommandButtonClick(Gtk::Widget& sender) {
    RunCommand(CommandOfTag(ControlTag(sender)), *this);
}

bool TMainCommands::CommandGoBack() {
    return View().GoBack();
}

bool TMainCommands::CommandGoForward() {
    return View().GoForward();
}

void TMainCommands::CommandStop() {
    View().Stop();
}

bool TMainCommands::CommandHasDocument() const {
    return View().HasDocument();
}

void TMainCommands::CommandRefresh() {
    View().Refresh();
}

void TMainCommands::CommandHome() {
    // Always the book's start page, never the one remembered from last time.
    const int port = server_.Port();
    View().Navigate(platform::AnsiToUtf8(server::PageAddress(port, settings_.StartPage)));
}

TFindDialog& TMainCommands::FindDialog() {
    if (!findDialog_) {
        findDialog_ = std::make_unique<TFindDialog>(form_);
        findDialog_->OnShow = [this] { FindDialogShow(); };
        findDialog_->OnFind = [this] { FindDialogFind(); };
        // The marks of every match stay only while the dialog is open.
        findDialog_->OnClose = [this] { browser::ClearFindMarks(View()); };
    }
    return *findDialog_;
}

void TMainCommands::CommandShowFind() {
    FindDialog().Execute();
}

void TMainCommands::CommandShowSearch() {
    if (!searchWindow_) {
        // The index lives with the view's cache of this state of the book
        // file, and goes with it when the book changes.
        const std::string folder =
            WebsiteDataFolders(settings_.BookGuid).Cache + "/" + BookFileStamp(book_) + "/search";
        searchWindow_ = std::make_unique<TSearchWindow>(form_, book_, folder);
        searchWindow_->OnChoose = [this](const std::string& page, const std::string& match) {
            OpenSearchHit(page, match);
        };
    }
    searchWindow_->Execute();
}

void TMainCommands::OpenSearchHit(const std::string& page, const std::string& match) {
    if (!match.empty())
        FindDialog().Remember(match);
    pendingMatch_ = match;
    form_.present();
    View().Navigate(platform::AnsiToUtf8(server::PageAddress(server_.Port(), page)));
}

bool TMainCommands::CommandPrintForbidden() const {
    return settings_.DisablePrint;
}

void TMainCommands::CommandShowMessage(const std::string& text) {
    ShowMessageBox(&form_, text);
}

void TMainCommands::CommandPrint() {
    Print(false);
}

void TMainCommands::Print(bool askFirst) {
    // On paper the page is named by its place in the book; the loopback
    // address means nothing there.
    browser::PrintOptions options;
    options.Address = browser::PrintedAddress(View().Address(), server::AddressPrefix(server_.Port()));
    options.AskFirst = askFirst;
    browser::PrintDocument(View(), options, [this](const browser::PrintOutcome& outcome) {
        if (outcome.Sent) {
            Trace("print-sent " + outcome.Printer +
                  (outcome.ComposedPdf.empty() ? "" : " " + outcome.ComposedPdf));
            return;
        }
        Trace((outcome.Cancelled ? "print-cancelled " : "print-failed ") + outcome.Error);
        if (outcome.Cancelled || outcome.Quiet)
            return;
        // What the print dialog could not mend is said, with its reason.
        g_warning("printing failed: %s", outcome.Error.c_str());
        std::string why = outcome.Error;
        while (!why.empty() && why.back() == '.')
            why.pop_back();
        gchar* text = g_strdup_printf(platform::Tr("The page was not printed: %s."), why.c_str());
        ShowMessageBox(&form_, text);
        g_free(text);
    });
}

void TMainCommands::CommandShowAbout() {
    if (form_.Dialogs().ShowAbout)
        form_.Dialogs().ShowAbout();
}

void TMainCommands::CommandClose() {
    form_.Close();
}

// ---- find in page ----

void TMainCommands::FindDialogShow() {
    findRangeNone_ = true;
}

void TMainCommands::FindDialogFind() {
    if (findDialog_)
        SearchPage(findDialog_->FindText(), findDialog_->Down());
}

void TMainCommands::FindAgain(bool down) {
    if (!findDialog_ || findDialog_->LastFindText().empty()) {
        RunCommand(book::cmdFind, *this);
        return;
    }
    SearchPage(findDialog_->LastFindText(), down);
}

void TMainCommands::SearchPage(const std::string& text, bool down) {
    if (!View().HasDocument() || !findDialog_)
        return;
    browser::FindRequest request;
    request.Text = text;
    request.MatchCase = findDialog_->MatchCase();
    request.WholeWord = findDialog_->WholeWord();
    request.Down = down;
    request.Fresh = findRangeNone_;
    findRangeNone_ = false;
    const unsigned search = findDialog_->BeginSearch();
    browser::FindInPage(View(), request,
                        [this, search, text = request.Text](std::optional<browser::FindResult> result) {
                            if (TraceEnabled())
                                Trace(!result         ? "find-failed"
                                      : result->Found ? "find-found " + std::to_string(result->Index) +
                                                            " of " + std::to_string(result->Count)
                                                      : "find-none " + std::to_string(result->Count));
                            // A page with no text anywhere is not searched: nothing to say.
                            if (!result || !result->Searched || !findDialog_)
                                return;
                            if (result->Found) {
                                findDialog_->ShowFound(search, result->Index, result->Count);
                                KeepFindDialogClear(*result);
                            } else
                                findDialog_->ShowNotFound(search, text);
                            if (TraceEnabled())
                                Trace("find-feedback " + findDialog_->Feedback());
                        });
}

void TMainCommands::KeepFindDialogClear(const browser::FindResult& match) {
    const std::optional<browser::ScreenRect> onScreen = browser::MatchOnScreen(View(), match);
    if (!onScreen)
        return;
    if (TraceEnabled())
        Trace("find-match " + std::to_string(onScreen->Left) + " " + std::to_string(onScreen->Top) + " " +
              std::to_string(onScreen->Width) + " " + std::to_string(onScreen->Height));
    findDialog_->KeepClearOf(
        Gdk::Rectangle(onScreen->Left, onScreen->Top, onScreen->Width, onScreen->Height));
}

// ---- the browser event policy ----

browser::HostAnswer TMainCommands::BrowserShowContextMenu(browser::ContextMenuRequest& request) {
    if (settings_.DisableContextMenu) {
        TraceMenu(request, false);
        if (!settings_.ContextMenuMessage.empty())
            ShowMessageBox(&form_, platform::AnsiToUtf8(settings_.ContextMenuMessage));
        return browser::HostAnswer::Handled;
    }
    const browser::MenuRestrictions restrictions{settings_.DisableCopy, settings_.DisableViewSource,
                                                 settings_.DisablePrint};
    if (!browser::MenuNeedsTrimming(restrictions)) {
        TraceMenu(request, true);
        return browser::HostAnswer::ViewDefault;
    }
    request.Items = browser::TrimMenu(request.Items, restrictions);
    request.ShowItems = true;
    TraceMenu(request, true);
    return browser::HostAnswer::Handled;
}

browser::HostAnswer TMainCommands::BrowserKeyEvent(const browser::KeyMessage& key) {
    const browser::KeyAction action =
        browser::TranslateKey({key.Key, key.Control, key.Shift, key.Alt},
                              {settings_.EscapeCloses, settings_.DisableCopy, settings_.DisablePrint});
    // The release of a key that ran something is taken away with its press.
    if (!key.Release)
        RunKeyAction(action);
    return browser::KeyTakenAway(action) ? browser::HostAnswer::Handled : browser::HostAnswer::ViewDefault;
}

browser::HostAnswer TMainCommands::BrowserMouseButton(const browser::ButtonMessage& button) {
    const browser::KeyAction action = browser::TranslateButton(button.Button);
    if (button.Press)
        RunKeyAction(action);
    return browser::KeyTakenAway(action) ? browser::HostAnswer::Handled : browser::HostAnswer::ViewDefault;
}

browser::HostAnswer TMainCommands::BrowserMouseWheel(const browser::WheelMessage& wheel) {
    const browser::KeyAction action = browser::TranslateWheel(wheel.Steps, wheel.Control);
    for (int i = 0; i < std::abs(wheel.Steps); ++i)
        RunKeyAction(action);
    return browser::KeyTakenAway(action) ? browser::HostAnswer::Handled : browser::HostAnswer::ViewDefault;
}

void TMainCommands::RunKeyAction(browser::KeyAction action) {
    using browser::KeyAction;
    switch (action) {
    case KeyAction::Print:
        RunCommand(book::cmdPrint, *this);
        break;
    case KeyAction::PrintDialog:
        Print(true);
        break;
    case KeyAction::Find:
        RunCommand(book::cmdFind, *this);
        break;
    case KeyAction::Search:
        RunCommand(book::cmdSearch, *this);
        break;
    case KeyAction::Back:
        RunCommand(book::cmdBack, *this);
        break;
    case KeyAction::Forward:
        RunCommand(book::cmdForward, *this);
        break;
    case KeyAction::Refresh:
        RunCommand(book::cmdRefresh, *this);
        break;
    case KeyAction::Close:
        RunCommand(book::cmdClose, *this);
        break;
    case KeyAction::FindNext:
    case KeyAction::FindPrevious:
        FindAgain(action == KeyAction::FindNext);
        break;
    case KeyAction::ZoomIn:
    case KeyAction::ZoomOut:
    case KeyAction::ZoomReset:
        Zoom(action);
        break;
    case KeyAction::BackOutsideField:
        // The key has gone on to the view; the page is asked first, so the
        // answer is about the focus the key met.
        View().EditableElementFocused(false, [this](bool editable) {
            Trace(editable ? "backspace field" : "backspace page");
            if (!editable)
                RunCommand(book::cmdBack, *this);
        });
        break;
    case KeyAction::CloseOutsideField:
        // As for Backspace: the page has met the key before it answers.
        View().EditableElementFocused(true, [this](bool editable) {
            Trace(editable ? "escape field" : "escape page");
            if (!editable)
                form_.Close();
        });
        break;
    case KeyAction::AddBookmark:
        AddBookmark();
        break;
    case KeyAction::Bookmarks:
        RunCommand(book::cmdBookmarks, *this);
        break;
    case KeyAction::PassOn:
    case KeyAction::TakeAway:
        break;
    }
}

// ---- bookmarks ----

void TMainCommands::AddBookmark() {
    // Only a page of the book is bookmarked, not the reader's own pages.
    if (!book_.IsLoaded() || !View().HasDocument() || !BookPagePath(View().Address()))
        return;
    session_.AddBookmark(View().DocumentTitle());
    if (TraceEnabled())
        Trace("bookmark-added " + session_.CurrentPage() + " " +
              PagePlaceText(session_.Bookmarks().back().Place));
    if (bookmarksWindow_ && bookmarksWindow_->get_visible())
        bookmarksWindow_->Fill(session_.Bookmarks());
}

void TMainCommands::CommandShowBookmarks() {
    if (!bookmarksWindow_) {
        bookmarksWindow_ = std::make_unique<TBookmarksWindow>(form_);
        bookmarksWindow_->OnOpen = [this](size_t index) { errors_.Guarded([&] { OpenBookmark(index); }); };
        bookmarksWindow_->OnRemove = [this](size_t index) {
            session_.RemoveBookmark(index);
            Trace("bookmark-removed " + std::to_string(index));
            bookmarksWindow_->Fill(session_.Bookmarks());
        };
    }
    Trace("bookmarks-shown " + std::to_string(session_.Bookmarks().size()));
    bookmarksWindow_->Execute(session_.Bookmarks());
}

void TMainCommands::OpenBookmark(size_t index) {
    if (index >= session_.Bookmarks().size() || !book_.IsLoaded())
        return;
    const TBookmark bookmark = session_.Bookmarks()[index];
    Trace("bookmark-open " + bookmark.Page + " " + PagePlaceText(bookmark.Place));
    // The window goes first, so that the main window, active again, lets
    // the page server answer.
    bookmarksWindow_->hide();
    form_.present();
    const std::string shown = session_.CurrentPage();
    if (shown.substr(0, shown.find('#')) == bookmark.Page.substr(0, bookmark.Page.find('#')) &&
        BookPagePath(View().Address())) {
        // The document is on screen already: no load, only the place.
        View().ScrollTo(bookmark.Place.X, bookmark.Place.Y, bookmark.Place.Width, bookmark.Place.Height);
        return;
    }
    session_.RestoreAt(bookmark.Page, bookmark.Place);
    View().Navigate(platform::AnsiToUtf8(server::PageAddress(server_.Port(), bookmark.Page)));
}

// ---- the page's zoom ----

void TMainCommands::RestoreZoom() {
    if (std::optional<double> level = session_.StoredZoom()) {
        View().SetZoomLevel(browser::SanitizeZoom(*level));
        TraceZoom(View().ZoomLevel());
    }
}

void TMainCommands::Zoom(browser::KeyAction action) {
    const double before = View().ZoomLevel();
    const double level = action == browser::KeyAction::ZoomIn    ? browser::ZoomIn(before)
                         : action == browser::KeyAction::ZoomOut ? browser::ZoomOut(before)
                                                                 : 1.0;
    if (level != before) {
        View().SetZoomLevel(level);
        // Kept at once: the level holds for the book's next run, however
        // this one ends. A failure is the book state's warning.
        session_.StoreZoom(level);
    }
    TraceZoom(level);
    form_.PageArea().ShowZoom(level);
}

bool TMainCommands::WindowKeyPress(const GdkEventKey& event) {
    // F6 and Ctrl+F6 (and Shift+F6 the other way, which with two panes is
    // the same) move the keyboard between the page and the buttons, before
    // the page sees the key.
    if (event.keyval == GDK_KEY_F6 && (event.state & GDK_MOD1_MASK) == 0) {
        SwitchFocusPane();
        return true;
    }
    // Keys for the view go through its accelerator hook; this is for the
    // window itself having the focus.
    if (!View().HasFocus() && event.keyval == GDK_KEY_Escape && settings_.EscapeCloses) {
        errors_.Guarded([this] { form_.Close(); });
        return true;
    }
    // The book's and the browser's keys hold wherever the keyboard is in
    // the window (on the buttons, after F6). No field of the page has the
    // keyboard then, so Backspace goes back at once.
    if (!View().HasFocus()) {
        const browser::KeyMessage key = browser::KeyMessageOf(event);
        browser::KeyAction action =
            browser::TranslateKey({key.Key, key.Control, key.Shift, key.Alt},
                                  {settings_.EscapeCloses, settings_.DisableCopy, settings_.DisablePrint});
        if (action == browser::KeyAction::BackOutsideField)
            action = browser::KeyAction::Back;
        if (browser::KeyTakenAway(action)) {
            errors_.Guarded([&] { RunKeyAction(action); });
            return true;
        }
    }
    return false;
}

bool TMainCommands::WindowButtonPress(const GdkEventButton& event) {
    const browser::KeyAction action = browser::TranslateButton(event.button);
    if (browser::KeyTakenAway(action)) {
        if (event.type == GDK_BUTTON_PRESS)
            errors_.Guarded([&] { RunKeyAction(action); });
        return true;
    }
    return false;
}

void TMainCommands::BrowserCloseQuery() {
    // A page's script never closes the book.
    Trace("page-close refused");
}

void TMainCommands::BrowserNewWindowRequested(const std::string& address) {
    if (TraceEnabled())
        Trace("new-window " + address);
    // A page of the book opens in the book's own view: the desktop's
    // browser would lose it as soon as the server stops with the window's
    // focus. Other web addresses go to the desktop's browser, whatever the
    // restrictions; the view itself never opens a second window.
    if (BookPagePath(address))
        View().Navigate(address);
    else if (IsWebAddress(address))
        platform::ShellOpenForPage(address);
}

void TMainCommands::BrowserTitleChange(const std::string& title) {
    if (!book_.IsLoaded()) // the caption stays "Invalid eBook"
        return;
    form_.set_title(browser::BrowserCaption(settings_.Title, title));
}

std::string TMainCommands::LinkTarget(const std::string& address) const {
    std::optional<std::string> page = BookPagePath(address);
    if (!page)
        return address;
    // The page path as the reader would write it: its escapes undone when
    // they spell text.
    std::string place = platform::AnsiToUtf8(*page);
    if (char* plain = g_uri_unescape_string(place.c_str(), nullptr)) {
        if (g_utf8_validate(plain, -1, nullptr))
            place = plain;
        g_free(plain);
    }
    return place;
}

void TMainCommands::BrowserLinkHover(const std::string& address) {
    form_.PageArea().ShowLinkTarget(address.empty() ? std::string() : LinkTarget(address));
}

void TMainCommands::BrowserPrintRequest() {
    // A page's print() and the menu's Print obey the book like Ctrl+P: no
    // printing and no message when it is forbidden.
    if (!settings_.DisablePrint)
        CommandPrint();
    else
        Trace("page-print refused");
}

// ---- what the view reports ----

std::optional<std::string> TMainCommands::BookPagePath(const std::string& address) const {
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

void TMainCommands::BrowserDocumentComplete(bool topLevel, const std::string& address) {
    if (TraceEnabled())
        Trace(std::string("document-complete ") + (topLevel ? "top " : "frame ") + address);
    // Only pages of the book count: about:blank, error pages and other sites
    // leave the page to remember as it was.
    if (std::optional<std::string> page = BookPagePath(address)) {
        session_.PageCompleted(*page);
        activation_.PageCompleted();
        // Back to the place in the page, where there is one to go back to.
        std::optional<TPagePlace> place = topLevel ? session_.TakePlaceToRestore(*page) : std::nullopt;
        if (place) {
            Trace("place-restore " + *page + " " + PagePlaceText(*place));
            View().ScrollTo(place->X, place->Y, place->Width, place->Height);
        }
        // The page a search opened: its match, found from the top.
        if (topLevel && !pendingMatch_.empty()) {
            findRangeNone_ = true;
            SearchPage(std::exchange(pendingMatch_, {}), true);
        }
    }
}

void TMainCommands::BrowserPlaceChanged(const browser::PlaceMessage& message) {
    const std::optional<std::string> page = BookPagePath(message.Address);
    if (!page)
        return;
    const TPagePlace place{message.X, message.Y, message.Width, message.Height};
    session_.PlaceReported(*page, place);
    if (TraceEnabled())
        Trace("page-place " + *page + " " + PagePlaceText(place));
}

void TMainCommands::BrowserNavigateError(const std::string& address) {
    if (!BookPagePath(address))
        return;
    if (TraceEnabled())
        Trace("navigate-error " + address);
    if (activation_.PageRefused(address))
        View().Navigate(address);
}

void TMainCommands::BrowserProcessEnded(browser::ProcessEnd reason) {
    const char* why = reason == browser::ProcessEnd::Crashed       ? "crashed"
                      : reason == browser::ProcessEnd::MemoryLimit ? "memory-limit"
                                                                   : "ended";
    g_warning("the page process ended (%s)", why);
    Trace(std::string("process-ended ") + why);
    // A book that did not load has no page to come back to.
    if (form_.Closed() || !book_.IsLoaded())
        return;
    browser::TBrowser& view = View();
    const TRecoveryStep step = recovery_.ProcessEnded(view.ShowsProcessEndedPage());
    if (step == TRecoveryStep::Nothing)
        return;
    if (step == TRecoveryStep::ShowEndedPageAgain) {
        view.ShowProcessEndedPage(view.Address());
        return;
    }
    // The document on screen when it is the book's (a frameset stays one),
    // else the window's page, which is the start page until one completes.
    const std::string shown = view.Address();
    const bool showsBookPage = BookPagePath(shown).has_value();
    const std::string address =
        showsBookPage ? shown
                      : platform::AnsiToUtf8(server::PageAddress(server_.Port(), session_.CurrentPage()));
    // The page comes back at the place the reader had reached.
    session_.RestoreAfterReload();
    if (step == TRecoveryStep::ShowEndedPage) {
        // Three ends within a minute: the page is likely to end it again.
        Trace("process-ended-page " + address);
        view.ShowProcessEndedPage(address);
        return;
    }
    Trace("reload " + address);
    if (showsBookPage && view.HasDocument())
        view.Refresh();
    else
        view.Navigate(address);
}

void TMainCommands::BrowserCommandStateChange(bool canGoBack, bool canGoForward) {
    // Enabled first: a focused Back that turns off hands the focus to a
    // Forward that has just turned on.
    for (bool enable : {true, false}) {
        if (canGoBack == enable)
            EnableCommandButtons(form_.ClientArea(), book::cmdBack, enable);
        if (canGoForward == enable)
            EnableCommandButtons(form_.ClientArea(), book::cmdForward, enable);
    }
    if (TraceEnabled())
        Trace(std::string("history ") + (canGoBack ? "back" : "-") + " " + (canGoForward ? "forward" : "-"));
}

void TMainCommands::SwitchFocusPane() {
    Gtk::Widget* focus = form_.get_focus();
    buttonsHaveKeyboard_ = !(focus && IsCommandButton(*focus)) && FocusCommandButtons(form_.ClientArea());
    if (!buttonsHaveKeyboard_)
        View().GrabFocus();
    Trace(buttonsHaveKeyboard_ ? "keyboard buttons" : "keyboard page");
}

void TMainCommands::BrowserHandlerFailed(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        errors_.ShowCurrentException();
    }
}

} // namespace viewer
