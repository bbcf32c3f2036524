#include "viewer/DesktopModes.h"

#include "book/Book.h"

namespace viewer {

void TDesktopModes::TurnScreenSaverOff() {
    // The setting is the X server's; the old one comes back at the end.
    if (!settings_.DisableScreenSaver)
        return;
    screenSaver_ = GetScreenSaverState();
    screenSaverWasActive_ = screenSaver_.Active();
    screenSaverOff_ = true;
    viewer::TurnScreenSaverOff();
}

void TDesktopModes::RestoreScreenSaver() {
    if (!screenSaverOff_)
        return;
    screenSaverOff_ = false;
    // A screen saver that was already off stays off.
    if (screenSaverWasActive_)
        SetScreenSaverState(screenSaver_);
    else
        viewer::TurnScreenSaverOff();
}

void TDesktopModes::EnterDisplayMode(const std::function<void(const std::string&)>& messageBox) {
    if (settings_.DisplayMode == 1)
        EnterFullScreen(settings_, displayMode_, messageBox);
}

void TDesktopModes::LeaveDisplayMode() {
    if (settings_.DisplayMode == 1 && displayMode_)
        LeaveFullScreen(displayMode_);
}

} // namespace viewer
