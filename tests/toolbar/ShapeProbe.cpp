// X helpers for the window tests:
//   folioquay-shape-probe shape WINDOW   prints the window's bounding shape,
//                                        one rectangle "x y width height" a line
//   folioquay-shape-probe desktop        opens a desktop window over the whole
//                                        screen, prints "ready", then
//                                        "press X Y" for every button press it
//                                        gets, until it is killed
//   folioquay-shape-probe grabbed        exit status 0 when another client
//                                        holds the pointer (a window manager
//                                        moving a window), 1 when none does
// The shape is what the X server keeps: rectangles in bands from top to
// bottom, each band's rectangles from left to right.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Shape(Display* display, Window window) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
    for (int i = 0; i < count; ++i)
        std::printf("%d %d %d %d\n", rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    if (rects)
        XFree(rects);
    return 0;
}

int Desktop(Display* display) {
    const int screen = DefaultScreen(display);
    const int w = DisplayWidth(display, screen), h = DisplayHeight(display, screen);
    // A colour no book page of the tests uses, so that a screenshot shows
    // where the desktop shows through.
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, w, h, 0, 0, 0x203040);
    XStoreName(display, window, "folioquay-desktop");
    Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    Atom desktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(display, window, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&desktop), 1);
    XSelectInput(display, window, ButtonPressMask | ExposureMask | StructureNotifyMask);
    XMapWindow(display, window);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) {
            std::printf("ready %lu\n", window);
            std::fflush(stdout);
        } else if (event.type == ButtonPress) {
            std::printf("press %d %d\n", event.xbutton.x_root, event.xbutton.y_root);
            std::fflush(stdout);
        }
    }
}

// Another client's grab makes ours fail; ours, when it succeeds, is let go.
int Grabbed(Display* display) {
    const int status = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask,
                                    GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (status == GrabSuccess)
        XUngrabPointer(display, CurrentTime);
    XCloseDisplay(display);
    return status == AlreadyGrabbed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "folioquay-shape-probe: no display\n");
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "shape") == 0)
        return Shape(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)));
    if (argc == 2 && std::strcmp(argv[1], "desktop") == 0)
        return Desktop(display);
    if (argc == 2 && std::strcmp(argv[1], "grabbed") == 0)
        return Grabbed(display);
    std::fprintf(stderr, "usage: folioquay-shape-probe shape WINDOW | desktop | grabbed\n");
    return 2;
}
