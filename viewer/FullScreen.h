#pragma once

// The book's own display mode, as two steps of the main window: entered when
// the window is first shown, left when it is hidden at shutdown.

#include "platform/DisplayMode.h"

#include <functional>
#include <memory>
#include <string>

namespace Gtk {
class Window;
}

namespace book {
struct TBookSettings;
}

namespace viewer {

// The main window's hold on the display while the book's mode is in force:
// the connection that switches it, or none when the display offers no mode
// switching at all.
using TDisplayModeHold = std::unique_ptr<platform::DisplayModeSwitch>;

// Switches the display to the book's ScreenWidth x ScreenHeight (a running
// X server keeps its colour depth, so ScreenBitsPerPixel is not used).
// A display that cannot switch modes at all gets messageBox("blod") and the
// book runs in a normal window; one without a mode of that size stays as it
// is, without a word. Once the mode has changed, the toolkit knows the new
// screen before this returns, so that the layout built next fits it.
void EnterFullScreen(const book::TBookSettings& book, TDisplayModeHold& hold,
                     const std::function<void(const std::string&)>& messageBox);

// Brings the desktop's mode back. The object stays until the window goes.
void LeaveFullScreen(TDisplayModeHold& hold);

// The plain message box of the program: the text, an OK button, the
// application's title as caption; modal over the owner when there is one.
void ShowMessageBox(Gtk::Window* owner, const std::string& text);

} // namespace viewer
