#pragma once

// Which keys and mouse buttons the reader takes away from the view before
// it sees them, and which of them run a command of the reader's own.

#include <cstdint>

namespace browser {

struct KeyRestrictions {
    bool EscapeCloses = false;
    bool DisableCopy = false;
    bool DisablePrint = false;
};

enum class KeyAction {
    PassOn,      // the view handles the key as it would
    TakeAway,    // the key does nothing
    Print,       // the reader's Print command
    PrintDialog, // the same, the print dialog first
    Find,        // the reader's find dialog
    Search,      // the reader's search of the whole book
    Back,        // the reader's Back and Forward commands
    Forward,
    Refresh,
    FindNext,     // find again with the last find text, down or up
    FindPrevious, //   (the find dialog when nothing was searched yet)
    ZoomIn,       // the page's zoom, one step at a time
    ZoomOut,
    ZoomReset,
    AddBookmark, // the page and the place in it, among the book's bookmarks
    Bookmarks,   // the list of the book's bookmarks
    // Back, unless an editable element has the focus. The key still goes to
    // the view, where it deletes in a field and does nothing elsewhere.
    BackOutsideField,
    // Close the book as its Close button does (the closing message first).
    Close,
    // Close the book, unless an element that takes typing (a list box among
    // them) has the focus in one of its frames. The key still goes to the
    // view: while a field has the focus, Escape is the page's.
    CloseOutsideField,
};

// A key message. Key is the key's GDK key value at the first level of its
// group, letters in lower case (as KeyMessage has it). Whether the message
// is a press or a release is not examined (a caller runs the action on the
// press and only takes the release away).
struct KeyChord {
    uint32_t Key = 0;
    bool Control = false;
    bool Shift = false;
    bool Alt = false;
};

// The answer for a key message. The book's own rules come first and keep
// every answer they give: Escape when the book closes by it, and with Ctrl
// down the copy, new-window, print and find keys, Shift and Alt not
// examined (but Ctrl+Shift+P prints through the dialog, and Ctrl+Shift+F
// searches the whole book). Only where they are silent do the browser keys
// follow: Ctrl (without Alt) with plus, minus or 0 zooms ("+" and "-" by
// the key of the main block that carries them, whichever level has the
// sign, or by the keypad's; 0 by either), with W or Q (Shift or not)
// closes the book, in a field of the page too, with D (without Shift)
// adds a bookmark and with B lists them; Alt alone with Left or Right goes
// back or forward; without Ctrl and Alt, Backspace (without Shift) goes
// back outside fields, F5 refreshes, F3 finds the next match and Shift+F3
// the previous one.
KeyAction TranslateKey(const KeyChord& key, const KeyRestrictions& r);

// The answer for a mouse button pressed over the view, by the X button
// number: 8 is the side button for back, 9 for forward. The view keeps
// every other button.
KeyAction TranslateButton(unsigned button);

// The answer for the wheel turned over the view by whole notches (steps > 0
// away from the reader): with Ctrl it zooms in or out (and never scrolls,
// also for less than a notch), without it the view scrolls.
KeyAction TranslateWheel(int steps, bool controlDown);

// Whether a key or button message with this action is kept from the view.
constexpr bool KeyTakenAway(KeyAction a) {
    return a != KeyAction::PassOn && a != KeyAction::BackOutsideField && a != KeyAction::CloseOutsideField;
}

} // namespace browser
