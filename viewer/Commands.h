#pragma once

// The viewer's commands: the code a command button carries, and what each
// command does, against the few operations of the main window it needs.

#include "book/CommandNames.h"

#include <cstdint>
#include <string>

namespace Gtk {
class Widget;
}

namespace viewer {

// The message of the print command when the book forbids printing.
inline constexpr const char* kPrintRefused = "You are not allowed to print this book.";

// A command button stores the bitwise complement of its code in its tag, so
// every command button has a negative tag and every other control tag 0.
constexpr int TagOfCommand(unsigned code) {
    return ~static_cast<int>(code);
}
// The code a tag names: only the low seven bits of the complement count.
constexpr unsigned CommandOfTag(int tag) {
    return static_cast<unsigned>(~tag) & 127u;
}
// Whether the code is one of the table's; any other code does nothing.
bool IsCommand(unsigned code);

// The tag of a control (0 when it never got one). Toolbar buttons and skin
// images carry it as object data, so any widget can be a sender.
int ControlTag(const Gtk::Widget& control);
void SetControlTag(Gtk::Widget& control, int tag);

// What the commands ask of the main window.
class TCommandTarget {
public:
    virtual ~TCommandTarget() = default;

    // The browser's history. They may throw, or answer false, when there is
    // no page to go to.
    virtual bool CommandGoBack() = 0;
    virtual bool CommandGoForward() = 0;
    virtual void CommandStop() = 0;
    virtual bool CommandHasDocument() const = 0;
    virtual void CommandRefresh() = 0;
    // Navigates to the book's start page (never the remembered one).
    virtual void CommandHome() = 0;
    // Opens the find dialog, or brings an open one to the front.
    virtual void CommandShowFind() = 0;
    virtual bool CommandPrintForbidden() const = 0;
    virtual void CommandShowMessage(const std::string& text) = 0;
    // Prints the current document at once on the default printer.
    virtual void CommandPrint() = 0;
    virtual void CommandShowAbout() = 0;
    // Closes the main window the normal way, close query first.
    virtual void CommandClose() = 0;
    // Opens the window that searches the whole book, or brings it to the
    // front.
    virtual void CommandShowSearch() = 0;
    // Opens the list of the book's bookmarks, or brings it to the front.
    virtual void CommandShowBookmarks() = 0;
};

// Runs the command of the code. A code outside the table does nothing.
// Back, Forward and printing fail silently; Stop, Refresh and Home raise
// what they raise.
void RunCommand(unsigned code, TCommandTarget& target);

} // namespace viewer
