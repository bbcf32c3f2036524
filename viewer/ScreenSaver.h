#pragma once

// The X server's screen saver, switched off while a book that asks for it
// runs. The setting belongs to the X server, not to the user's profile, so
// it ends with the session, as a change that was broadcast but not saved.

namespace viewer {

struct TScreenSaverState {
    int Timeout = 0; // seconds; 0 means the screen saver is off
    int Interval = 0;
    int Blanking = 0;
    int Exposures = 0;
    bool Active() const { return Timeout != 0; }
};

// The current setting, or an inactive one when there is no X display.
TScreenSaverState GetScreenSaverState();
// Turns the screen saver off, keeping the rest of the setting.
void TurnScreenSaverOff();
// Puts a setting read earlier back.
void SetScreenSaverState(const TScreenSaverState& state);

} // namespace viewer
