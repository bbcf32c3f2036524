// Prints, in the X server's order, what happens to the top-level windows of
// a display: one line per event, flushed at once, until it is killed.
//   create WINDOW WIDTH HEIGHT   a child of the root window was made
//   reparent WINDOW PARENT       the window manager framed it (or let go)
//   map WINDOW / unmap WINDOW / destroy WINDOW
//   paint WINDOW                 the window's contents were first drawn
// A test reads the order of start-up from it: what was on screen before a
// later window even existed.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <cstdio>
#include <set>

namespace {

int IgnoreErrors(Display*, XErrorEvent*) {
    return 0;
} // windows may go at any time

} // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "window-log: cannot open the display\n");
        return 1;
    }
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "window-log: no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(&IgnoreErrors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    std::set<Drawable> painted;
    for (;;) {
        XEvent e;
        XNextEvent(display, &e);
        switch (e.type) {
        case CreateNotify:
            if (e.xcreatewindow.parent != root)
                break;
            std::printf("create 0x%lx %d %d\n", e.xcreatewindow.window, e.xcreatewindow.width,
                        e.xcreatewindow.height);
            // Made at once, long before the window can be mapped and drawn:
            // the window manager has to frame it first.
            XDamageCreate(display, e.xcreatewindow.window, XDamageReportNonEmpty);
            break;
        case ReparentNotify:
            std::printf("reparent 0x%lx 0x%lx\n", e.xreparent.window, e.xreparent.parent);
            break;
        case MapNotify:
            std::printf("map 0x%lx\n", e.xmap.window);
            break;
        case UnmapNotify:
            std::printf("unmap 0x%lx\n", e.xunmap.window);
            break;
        case DestroyNotify:
            std::printf("destroy 0x%lx\n", e.xdestroywindow.window);
            break;
        default:
            if (e.type == damageEvent + XDamageNotify) {
                const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(e);
                if (painted.insert(d.drawable).second)
                    std::printf("paint 0x%lx\n", d.drawable);
                XDamageSubtract(display, d.damage, 0, 0);
            }
            break;
        }
        std::fflush(stdout);
    }
}
