#pragma once

// What the book changes of the desktop while it runs, and gives back when
// it ends: the X server's screen saver (off while the book asks for it) and
// the display's mode (the book's own size in full-screen mode).

#include "viewer/FullScreen.h"
#include "viewer/ScreenSaver.h"

#include <functional>
#include <string>

namespace book {
struct TBookSettings;
}

namespace viewer {

class TDesktopModes {
public:
    // The settings outlive this.
    explicit TDesktopModes(const book::TBookSettings& settings) : settings_(settings) {}
    TDesktopModes(const TDesktopModes&) = delete;
    TDesktopModes& operator=(const TDesktopModes&) = delete;

    // The screen saver goes off when the book says so; the setting it had is kept.
    void TurnScreenSaverOff();
    // The screen saver's setting comes back; one that was already off stays off.
    void RestoreScreenSaver();

    // The book's display mode, when it asks for one (DisplayMode 1). A
    // display that cannot switch says so through messageBox.
    void EnterDisplayMode(const std::function<void(const std::string&)>& messageBox);
    // The desktop's display mode comes back, when the book's was entered.
    void LeaveDisplayMode();

private:
    const book::TBookSettings& settings_;
    TScreenSaverState screenSaver_;
    bool screenSaverWasActive_ = false;
    bool screenSaverOff_ = false; // switched off by this book
    // The display switched to the book's mode, while it is held.
    TDisplayModeHold displayMode_;
};

} // namespace viewer
