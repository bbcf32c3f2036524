/*
 * Reads and sets the X server's screen saver over GDK's own connection; a caller must read the
 * state before TurnScreenSaverOff, which does not hand back the old one.
 */
#include "viewer/ScreenSaver.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace viewer {

namespace {

Display* XDisplay() {
    GdkDisplay* display = gdk_display_get_default();
    // GDK may run on Wayland, whose display has no Xlib connection to return.
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    return gdk_x11_display_get_xdisplay(display);
}

} // namespace

TScreenSaverState GetScreenSaverState() {
    TScreenSaverState s;
    if (Display* d = XDisplay())
        XGetScreenSaver(d, &s.Timeout, &s.Interval, &s.Blanking, &s.Exposures);
    return s;
}

void TurnScreenSaverOff() {
    TScreenSaverState s = GetScreenSaverState();
    // Without an X display the state is all zeros and setting it does nothing.
    s.Timeout = 0;
    SetScreenSaverState(s);
}

void SetScreenSaverState(const TScreenSaverState& state) {
    Display* d = XDisplay();
    if (!d)
        return;
    XSetScreenSaver(d, state.Timeout, state.Interval, state.Blanking, state.Exposures);
    // The setting must reach the server even when the program ends next.
    XSync(d, False);
}

} // namespace viewer
