#pragma once

// The few X11 calls the main window makes. Kept apart because the X headers
// define macros (DisableScreenSaver, None, Success ...) that clash with the
// book's field names.

#include <cstdint>
#include <gdk/gdk.h>

namespace viewer {

struct TFrameExtents {
    int Left = 0, Right = 0, Top = 0, Bottom = 0;
};

// The window manager's frame around the window (_NET_FRAME_EXTENTS); zero
// until the window manager has set it, and on other displays.
TFrameExtents ReadFrameExtents(GdkWindow* window);
// Asks the window manager to set the frame extents before the window maps.
void RequestFrameExtents(GdkWindow* window);

} // namespace viewer
