#include "browser/KeyPolicy.h"

#include <gdk/gdkkeysyms.h>

namespace browser {

namespace {

// The keys of a browser's own that the view lacks, where the book's rules
// say nothing.
KeyAction BrowserKey(uint32_t key, const KeyChord& chord) {
    if (chord.Control) {
        if (chord.Alt)
            return KeyAction::PassOn;
        switch (key) {
        case GDK_KEY_equal:
        case GDK_KEY_plus:
        case GDK_KEY_KP_Add:
            return KeyAction::ZoomIn;
        case GDK_KEY_minus:
        case GDK_KEY_underscore:
        case GDK_KEY_KP_Subtract:
            return KeyAction::ZoomOut;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
            return KeyAction::ZoomReset;
        // Closing the window, and quitting, which with one book is the same.
        case GDK_KEY_w:
        case GDK_KEY_q:
            return KeyAction::Close;
        case GDK_KEY_d:
            return chord.Shift ? KeyAction::PassOn : KeyAction::AddBookmark;
        case GDK_KEY_b:
            return chord.Shift ? KeyAction::PassOn : KeyAction::Bookmarks;
        default:
            return KeyAction::PassOn;
        }
    }
    if (chord.Alt) {
        if (chord.Shift)
            return KeyAction::PassOn;
        return key == GDK_KEY_Left    ? KeyAction::Back
               : key == GDK_KEY_Right ? KeyAction::Forward
                                      : KeyAction::PassOn;
    }
    switch (key) {
    case GDK_KEY_BackSpace:
        return chord.Shift ? KeyAction::PassOn : KeyAction::BackOutsideField;
    case GDK_KEY_F5:
        return KeyAction::Refresh;
    case GDK_KEY_F3:
        return chord.Shift ? KeyAction::FindPrevious : KeyAction::FindNext;
    default:
        return KeyAction::PassOn;
    }
}

} // namespace

KeyAction TranslateKey(const KeyChord& chord, const KeyRestrictions& r) {
    const uint32_t key = chord.Key;
    if (r.EscapeCloses && key == GDK_KEY_Escape)
        return KeyAction::CloseOutsideField;
    if (chord.Control) {
        switch (key) {
        case GDK_KEY_a:
        case GDK_KEY_c:
        case GDK_KEY_v:
        case GDK_KEY_x:
            if (r.DisableCopy)
                return KeyAction::TakeAway;
            break;
        // No new window by keyboard, whatever the book allows.
        case GDK_KEY_n:
            return KeyAction::TakeAway;
        // The view has no print key of its own: Ctrl+P is the reader's Print,
        // Ctrl+Shift+P the same through the print dialog.
        case GDK_KEY_p:
            if (r.DisablePrint)
                return KeyAction::TakeAway;
            return chord.Shift ? KeyAction::PrintDialog : KeyAction::Print;
        // Find in page is the reader's dialog, not the view's; with Shift,
        // the search of the whole book.
        case GDK_KEY_f:
            return chord.Shift ? KeyAction::Search : KeyAction::Find;
        default:
            break;
        }
    }
    return BrowserKey(key, chord);
}

KeyAction TranslateButton(unsigned button) {
    switch (button) {
    case 8:
        return KeyAction::Back;
    case 9:
        return KeyAction::Forward;
    default:
        return KeyAction::PassOn;
    }
}

KeyAction TranslateWheel(int steps, bool controlDown) {
    if (!controlDown)
        return KeyAction::PassOn;
    // Less than a notch (a touchpad's smooth scroll) zooms nothing yet, but
    // with Ctrl held the page does not scroll either.
    if (steps == 0)
        return KeyAction::TakeAway;
    return steps > 0 ? KeyAction::ZoomIn : KeyAction::ZoomOut;
}

} // namespace browser
