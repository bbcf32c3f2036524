#include "browser/KeyPolicy.h"

namespace browser {

KeyAction TranslateKey(uint32_t keyCode, bool controlDown, const KeyRestrictions& r) {
    const uint32_t key = keyCode & 0xFF;
    if (r.EscapeCloses && key == 27)
        return KeyAction::Close;
    if (!controlDown)
        return KeyAction::PassOn;
    switch (key) {
    case 'A':
    case 'C':
    case 'V':
    case 'X':
        return r.DisableCopy ? KeyAction::TakeAway : KeyAction::PassOn;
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
        return KeyAction::PassOn;
    }
}

} // namespace browser
