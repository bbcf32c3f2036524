// The main window's commands, its find in page, and its answers to the
// browser's events: context menu, keys, new windows, closing, title.

#include "book/Book.h"
#include "browser/Caption.h"
#include "browser/Find.h"
#include "browser/KeyPolicy.h"
#include "browser/MenuPolicy.h"
#include "browser/Printing.h"
#include "browser/Zoom.h"
#include "platform/CodePage.h"
#include "platform/ShellOpen.h"
#include "server/HTTPServer.h"
#include "server/PageAddress.h"
#include "viewer/ErrorBox.h"
#include "viewer/FullScreen.h"
#include "viewer/Main.h"
#include "viewer/Trace.h"

#include <cstdlib>
#include <glib.h>
#include <string>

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

// ---- commands ----

void TMainForm::CommandButtonClick(Gtk::Widget& sender) {
    RunCommand(CommandOfTag(ControlTag(sender)), *this);
}

bool TMainForm::CommandGoBack() {
    return Browser->GoBack();
}

bool TMainForm::CommandGoForward() {
    return Browser->GoForward();
}

void TMainForm::CommandStop() {
    Browser->Stop();
}

bool TMainForm::CommandHasDocument() const {
    return Browser->HasDocument();
}

void TMainForm::CommandRefresh() {
    Browser->Refresh();
}

void TMainForm::CommandHome() {
    // Always the book's start page, never the one remembered from last time.
    const int port = server_.Port();
    Browser->Navigate(platform::AnsiToUtf8(server::PageAddress(port, settings_.StartPage)));
}

void TMainForm::CommandShowFind() {
    if (!FindDialog) {
        FindDialog = std::make_unique<TFindDialog>(*this);
        FindDialog->OnShow = [this] { FindDialogShow(); };
        FindDialog->OnFind = [this] { FindDialogFind(); };
    }
    FindDialog->Execute();
}

bool TMainForm::CommandPrintForbidden() const {
    return settings_.DisablePrint;
}

void TMainForm::CommandShowMessage(const std::string& text) {
    ShowMessageBox(this, text);
}

void TMainForm::CommandPrint() {
    // The outcome is only traced: printing fails silently.
    // On paper the page is named by its place in the book; the loopback
    // address means nothing there.
    browser::PrintOptions options;
    options.Address = browser::PrintedAddress(Browser->Address(), server::AddressPrefix(server_.Port()));
    browser::PrintDocument(*Browser, options, [](const browser::PrintOutcome& outcome) {
        // No box says so; the log does.
        if (!outcome.Sent)
            g_log("folioquay", G_LOG_LEVEL_WARNING, "printing failed: %s", outcome.Error.c_str());
        if (!TraceEnabled())
            return;
        if (outcome.Sent)
            Trace("print-sent " + outcome.Printer +
                  (outcome.ComposedPdf.empty() ? "" : " " + outcome.ComposedPdf));
        else
            Trace("print-failed " + outcome.Error);
    });
}

void TMainForm::CommandShowAbout() {
    if (dialogs_.ShowAbout)
        dialogs_.ShowAbout();
}

void TMainForm::CommandClose() {
    Close();
}

// ---- find in page ----

void TMainForm::FindDialogShow() {
    findRangeNone_ = true;
}

void TMainForm::FindDialogFind() {
    if (FindDialog)
        SearchPage(FindDialog->FindText(), FindDialog->Down());
}

void TMainForm::FindAgain(bool down) {
    if (!FindDialog || FindDialog->LastFindText().empty()) {
        RunCommand(book::cmdFind, *this);
        return;
    }
    SearchPage(FindDialog->LastFindText(), down);
}

void TMainForm::SearchPage(const std::string& text, bool down) {
    if (!Browser->HasDocument() || !FindDialog)
        return;
    browser::FindRequest request;
    request.Text = text;
    request.MatchCase = FindDialog->MatchCase();
    request.WholeWord = FindDialog->WholeWord();
    request.Down = down;
    request.Fresh = findRangeNone_;
    findRangeNone_ = false;
    const unsigned search = FindDialog->BeginSearch();
    browser::FindInPage(*Browser, request,
                        [this, search, text = request.Text](std::optional<browser::FindResult> result) {
                            if (TraceEnabled())
                                Trace(!result ? "find-failed" : result->Found ? "find-found" : "find-none");
                            // A frameset page is not searched at all: nothing to say.
                            if (result && result->Searched && !result->Found && FindDialog)
                                FindDialog->ShowNotFound(search, text);
                        });
}

// ---- the browser event policy ----

browser::HostAnswer TMainForm::BrowserShowContextMenu(browser::ContextMenuRequest& request) {
    if (settings_.DisableContextMenu) {
        TraceMenu(request, false);
        if (!settings_.ContextMenuMessage.empty())
            ShowMessageBox(this, platform::AnsiToUtf8(settings_.ContextMenuMessage));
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

browser::HostAnswer TMainForm::BrowserTranslateAccelerator(const browser::KeyMessage& key) {
    const browser::KeyAction action =
        browser::TranslateKey({key.Key, key.Control, key.Shift, key.Alt},
                              {settings_.EscapeCloses, settings_.DisableCopy, settings_.DisablePrint});
    // The release of a key that ran something is taken away with its press.
    if (!key.Release)
        RunKeyAction(action);
    return browser::KeyTakenAway(action) ? browser::HostAnswer::Handled : browser::HostAnswer::ViewDefault;
}

browser::HostAnswer TMainForm::BrowserMouseButton(const browser::ButtonMessage& button) {
    const browser::KeyAction action = browser::TranslateButton(button.Button);
    if (button.Press)
        RunKeyAction(action);
    return browser::KeyTakenAway(action) ? browser::HostAnswer::Handled : browser::HostAnswer::ViewDefault;
}

browser::HostAnswer TMainForm::BrowserMouseWheel(const browser::WheelMessage& wheel) {
    const browser::KeyAction action = browser::TranslateWheel(wheel.Steps, wheel.Control);
    for (int i = 0; i < std::abs(wheel.Steps); ++i)
        RunKeyAction(action);
    return browser::KeyTakenAway(action) ? browser::HostAnswer::Handled : browser::HostAnswer::ViewDefault;
}

void TMainForm::RunKeyAction(browser::KeyAction action) {
    using browser::KeyAction;
    switch (action) {
    case KeyAction::Print:
        RunCommand(book::cmdPrint, *this);
        break;
    case KeyAction::Find:
        RunCommand(book::cmdFind, *this);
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
        Browser->EditableElementFocused(false, [this](bool editable) {
            Trace(editable ? "backspace field" : "backspace page");
            if (!editable)
                RunCommand(book::cmdBack, *this);
        });
        break;
    case KeyAction::CloseOutsideField:
        // As for Backspace: the page has met the key before it answers.
        Browser->EditableElementFocused(true, [this](bool editable) {
            Trace(editable ? "escape field" : "escape page");
            if (!editable)
                Close();
        });
        break;
    case KeyAction::PassOn:
    case KeyAction::TakeAway:
        break;
    }
}

// ---- the page's zoom ----

void TMainForm::RestoreZoom() {
    if (std::optional<double> level = BookRegistry->ReadZoomLevel()) {
        Browser->SetZoomLevel(browser::SanitizeZoom(*level));
        TraceZoom(Browser->ZoomLevel());
    }
}

void TMainForm::Zoom(browser::KeyAction action) {
    const double before = Browser->ZoomLevel();
    const double level = action == browser::KeyAction::ZoomIn    ? browser::ZoomIn(before)
                         : action == browser::KeyAction::ZoomOut ? browser::ZoomOut(before)
                                                                 : 1.0;
    if (level != before) {
        Browser->SetZoomLevel(level);
        // Kept at once: the level holds for the book's next run, however
        // this one ends. A failure is the registry's warning.
        BookRegistry->WriteZoomLevel(level);
    }
    TraceZoom(level);
}

bool TMainForm::on_key_press_event(GdkEventKey* event) {
    // F6 and Ctrl+F6 (and Shift+F6 the other way, which with two panes is
    // the same) move the keyboard between the page and the buttons, before
    // the page sees the key.
    if (event->keyval == GDK_KEY_F6 && (event->state & GDK_MOD1_MASK) == 0) {
        SwitchFocusPane();
        return true;
    }
    // Keys for the view go through its accelerator hook; this is for the
    // window itself having the focus.
    if (!Browser->HasFocus() && event->keyval == GDK_KEY_Escape && settings_.EscapeCloses) {
        Guarded([this] { Close(); });
        return true;
    }
    // The book's and the browser's keys hold wherever the keyboard is in
    // the window (on the buttons, after F6). No field of the page has the
    // keyboard then, so Backspace goes back at once.
    if (!Browser->HasFocus()) {
        const browser::KeyMessage key = browser::KeyMessageOf(*event);
        browser::KeyAction action =
            browser::TranslateKey({key.Key, key.Control, key.Shift, key.Alt},
                                  {settings_.EscapeCloses, settings_.DisableCopy, settings_.DisablePrint});
        if (action == browser::KeyAction::BackOutsideField)
            action = browser::KeyAction::Back;
        if (browser::KeyTakenAway(action)) {
            Guarded([&] { RunKeyAction(action); });
            return true;
        }
    }
    return Gtk::Window::on_key_press_event(event);
}

bool TMainForm::on_button_press_event(GdkEventButton* event) {
    const browser::KeyAction action = browser::TranslateButton(event->button);
    if (browser::KeyTakenAway(action)) {
        if (event->type == GDK_BUTTON_PRESS)
            Guarded([&] { RunKeyAction(action); });
        return true;
    }
    return Gtk::Window::on_button_press_event(event);
}

void TMainForm::BrowserCloseQuery() {
    // A page's script never closes the book.
    Trace("page-close refused");
}

void TMainForm::BrowserNewWindow2(const std::string& address) {
    if (TraceEnabled())
        Trace("new-window " + address);
    // A page of the book opens in the book's own view: the desktop's
    // browser would lose it as soon as the server stops with the window's
    // focus. Other web addresses go to the desktop's browser, whatever the
    // restrictions; the view itself never opens a second window.
    if (BookPagePath(address))
        Browser->Navigate(address);
    else if (IsWebAddress(address))
        platform::ShellOpenForPage(address);
}

void TMainForm::BrowserTitleChange(const std::string& title) {
    if (!book_.IsLoaded()) // the caption stays "Invalid eBook"
        return;
    set_title(browser::BrowserCaption(settings_.Title, title));
}

void TMainForm::BrowserPrintRequest() {
    // A page's print() and the menu's Print obey the book like Ctrl+P: no
    // printing and no message when it is forbidden.
    if (!settings_.DisablePrint)
        CommandPrint();
    else
        Trace("page-print refused");
}

} // namespace viewer
