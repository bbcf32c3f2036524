#pragma once

// Which keys the reader takes away from the view before it sees them, and
// which of them run a command of the reader's own.

#include <cstdint>

namespace browser {

struct KeyRestrictions {
    bool EscapeCloses = false;
    bool DisableCopy = false;
    bool DisablePrint = false;
};

enum class KeyAction {
    PassOn,   // the view handles the key as it would
    TakeAway, // the key does nothing
    Close,    // close the book; the key goes no further
    Print,    // the reader's Print command
    Find,     // the reader's find dialog
};

// The answer for a key message. keyCode is the key's virtual-key code; only
// its low eight bits count. Shift and Alt are not examined, nor whether the
// message is a press or a release (a caller runs the action on the press
// and only takes the release away).
KeyAction TranslateKey(uint32_t keyCode, bool controlDown, const KeyRestrictions& r);

// Whether a key message with this action is kept from the view.
constexpr bool KeyTakenAway(KeyAction a) {
    return a != KeyAction::PassOn;
}

} // namespace browser
