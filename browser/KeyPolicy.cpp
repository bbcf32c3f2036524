#include "browser/KeyPolicy.h"

namespace browser {

namespace {

// The keys of a browser's own that the view lacks, where the book's rules
// say nothing.
KeyAction BrowserKey(uint32_t key, const KeyChord& chord) {
    if (chord.Control) {
        if (chord.Alt)
            return KeyAction::PassOn;
        switch (key) {
        case VkOemPlus:
        case VkAdd:
            return KeyAction::ZoomIn;
        case VkOemMinus:
        case VkSubtract:
            return KeyAction::ZoomOut;
        case '0':
        case VkNumpad0:
            return KeyAction::ZoomReset;
        default:
            return KeyAction::PassOn;
        }
    }
    if (chord.Alt) {
        if (chord.Shift)
            return KeyAction::PassOn;
        return key == VkLeft ? KeyAction::Back : key == VkRight ? KeyAction::Forward : KeyAction::PassOn;
    }
    switch (key) {
    case VkBack:
        return chord.Shift ? KeyAction::PassOn : KeyAction::BackOutsideField;
    case VkF5:
        return KeyAction::Refresh;
    case VkF3:
        return chord.Shift ? KeyAction::FindPrevious : KeyAction::FindNext;
    default:
        return KeyAction::PassOn;
    }
}

} // namespace

KeyAction TranslateKey(const KeyChord& chord, const KeyRestrictions& r) {
    const uint32_t key = chord.Key & 0xFF;
    if (r.EscapeCloses && key == VkEscape)
        return KeyAction::CloseOutsideField;
    if (chord.Control) {
        switch (key) {
        case 'A':
        case 'C':
        case 'V':
        case 'X':
            if (r.DisableCopy)
                return KeyAction::TakeAway;
            break;
        // No new window by keyboard, whatever the book allows.
        case 'N':
            return KeyAction::TakeAway;
        // The view has no print key of its own: Ctrl+P is the reader's Print.
        case 'P':
            return r.DisablePrint ? KeyAction::TakeAway : KeyAction::Print;
        // Find in page is the reader's dialog, not the view's.
        case 'F':
            return KeyAction::Find;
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
