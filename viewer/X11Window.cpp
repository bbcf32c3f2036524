/*
 * Reads the frame sizes that a window manager publishes as a window property, and asks it through
 * the root window to publish them. The request does not wait for an answer, so a read soon after
 * it can still give zeros.
 */
#include "viewer/X11Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace viewer {

TFrameExtents ReadFrameExtents(GdkWindow* window) {
    TFrameExtents f;
    if (!window || !GDK_IS_X11_WINDOW(window))
        return f;
    GdkDisplay* gdisplay = gdk_window_get_display(window);
    Display* display = GDK_DISPLAY_XDISPLAY(gdisplay);
    Atom atom = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A window already destroyed on the server raises BadWindow, which would end the program
    // without this trap.
    gdk_x11_display_error_trap_push(gdisplay);
    int status = XGetWindowProperty(display, GDK_WINDOW_XID(window), atom, 0, 4, False, XA_CARDINAL, &type,
                                    &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(gdisplay);
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data) {
        // Format 32 properties arrive as longs, whatever their size.
        const auto* v = reinterpret_cast<const long*>(data);
        // The property's order, left, right, top, bottom, matches the struct's fields: 1, 1, 24, 1
        // gives Top 24.
        f = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
    }
    if (data)
        XFree(data);
    return f;
}

void RequestFrameExtents(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window))
        return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(window);
    event.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    event.xclient.format = 32;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    // Without the flush the request could stay in Xlib's buffer while the caller waits for its
    // effect.
    XFlush(display);
}

} // namespace viewer
