#include "viewer/WindowChrome.h"

#include "book/Book.h"
#include "viewer/X11Window.h"

#include <algorithm>
#include <cstdint>
#include <gtkmm/window.h>

namespace viewer {

namespace {

// X11 keeps sizes and positions in 16 bits; a book's values beyond them
// would only be cut by the server.
int ClampSize(int v) {
    return std::clamp(v, 1, 32767);
}
int ClampPosition(int v) {
    return std::clamp(v, -32768, 32767);
}

} // namespace

TScreenMetrics MeasureScreen() {
    TScreenMetrics m;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return m;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (!primary && gdk_display_get_n_monitors(display) > 0)
        primary = gdk_display_get_monitor(display, 0);
    if (primary) {
        GdkRectangle geometry, work;
        gdk_monitor_get_geometry(primary, &geometry);
        gdk_monitor_get_workarea(primary, &work);
        m.ScreenWidth = geometry.width;
        m.ScreenHeight = geometry.height;
        m.WorkAreaWidth = work.width;
        m.WorkAreaHeight = work.height;
        m.WorkAreaLeft = work.x;
        m.WorkAreaTop = work.y;
        m.Scale = std::max(1, gdk_monitor_get_scale_factor(primary));
    }
    // The box around all monitors: its size alone, its origin is not used.
    int left = 0, top = 0, right = 0, bottom = 0;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle r;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
        if (i == 0) {
            left = r.x, top = r.y, right = r.x + r.width, bottom = r.y + r.height;
        } else {
            left = std::min(left, r.x), top = std::min(top, r.y);
            right = std::max(right, r.x + r.width), bottom = std::max(bottom, r.y + r.height);
        }
    }
    m.VirtualWidth = right - left;
    m.VirtualHeight = bottom - top;
    return m;
}

TWindowChrome::TWindowChrome(Gtk::Window& window)
    : window_(window), decoration_(DecorationFor(TBorderStyle::Sizeable, true, true, true)),
      outerRect_(kDesignRect) {
    window_.add_events(Gdk::PROPERTY_CHANGE_MASK);
}

void TWindowChrome::TakeBook(const book::TBookSettings& settings, const TScreenMetrics& screen) {
    switch (settings.InterfaceKind) {
    case 0:
        outerRect_ = ClassicWindowRect(TGeometrySettings::FromBook(settings), screen);
        // The full-screen mode's window is sized for the mode it switches to.
        if (!(settings.Maximized && settings.DisplayMode == 1))
            outerRect_ = FitToWorkArea(*outerRect_, screen);
        decoration_ = DecorationFor(BorderStyleForCode(settings.BorderStyleCode), settings.ShowSystemMenu,
                                    settings.ShowMaximizeButton, settings.ShowMinimizeButton);
        break;
    case 1:
        // The skin gives the size when the window is shown; it is centred then.
        outerRect_.reset();
        decoration_ = DecorationFor(TBorderStyle::None, true, false, false);
        centreOnShow_ = true;
        break;
    default:
        break;
    }
}

void TWindowChrome::Apply() {
    window_.set_decorated(decoration_.Decorated);
    window_.set_resizable(decoration_.Resizable);
    window_.set_type_hint(decoration_.ToolWindow ? Gdk::WINDOW_TYPE_HINT_UTILITY
                                                 : Gdk::WINDOW_TYPE_HINT_NORMAL);
    window_.set_deletable(decoration_.SystemMenu);
    if (outerRect_) {
        // The frame is not known before the window manager has taken the
        // window; until then the outer size stands for the inside.
        const int w = ClampSize(outerRect_->Width), h = ClampSize(outerRect_->Height);
        window_.set_default_size(w, h);
        if (!decoration_.Resizable)
            window_.set_size_request(w, h);
        window_.move(ClampPosition(outerRect_->Left), ClampPosition(outerRect_->Top));
    }
    if (window_.get_realized())
        ApplyWindowManagerHints();
}

void TWindowChrome::Realized() {
    ApplyWindowManagerHints();
}

void TWindowChrome::ApplyWindowManagerHints() {
    GdkWindow* window = window_.get_window() ? window_.get_window()->gobj() : nullptr;
    if (!window)
        return;
    // The border icons, as the window manager's decorations and functions.
    if (decoration_.Decorated) {
        int decor = GDK_DECOR_BORDER | GDK_DECOR_TITLE;
        if (decoration_.Resizable)
            decor |= GDK_DECOR_RESIZEH;
        if (decoration_.SystemMenu)
            decor |= GDK_DECOR_MENU;
        if (decoration_.MinimizeBox)
            decor |= GDK_DECOR_MINIMIZE;
        if (decoration_.MaximizeBox)
            decor |= GDK_DECOR_MAXIMIZE;
        gdk_window_set_decorations(window, GdkWMDecoration(decor));
    }
    int functions = GDK_FUNC_MOVE;
    if (decoration_.Resizable)
        functions |= GDK_FUNC_RESIZE;
    if (decoration_.SystemMenu)
        functions |= GDK_FUNC_CLOSE;
    if (decoration_.MinimizeBox)
        functions |= GDK_FUNC_MINIMIZE;
    if (decoration_.MaximizeBox)
        functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(window, GdkWMFunction(functions));
    RequestFrameExtents();
}

void TWindowChrome::RequestFrameExtents() {
    // Asks the window manager for the frame it will give the window, so that
    // the outer size is right from the first frame on screen.
    if (outerRect_ && decoration_.Decorated && window_.get_window())
        viewer::RequestFrameExtents(window_.get_window()->gobj());
}

void TWindowChrome::ApplyOuterGeometry() {
    if (!outerRect_ || geometrySettled_)
        return;
    // The window manager's frame is in device pixels; the window's sizes are
    // in the desktop's scaled ones.
    const TFrameExtents f = ReadFrameExtents(window_.get_window() ? window_.get_window()->gobj() : nullptr);
    // Rounded down, so that a window fitted to the work area stays inside it.
    const int64_t scale = std::max(1, window_.get_scale_factor());
    const auto inside = [scale](int outer, int frame) {
        return static_cast<int>((int64_t{outer} * scale - frame) / scale);
    };
    const int w = ClampSize(inside(outerRect_->Width, f.Left + f.Right));
    const int h = ClampSize(inside(outerRect_->Height, f.Top + f.Bottom));
    if (!decoration_.Resizable)
        window_.set_size_request(w, h);
    window_.resize(w, h);
    window_.move(ClampPosition(outerRect_->Left), ClampPosition(outerRect_->Top));
}

void TWindowChrome::PropertyChanged(const GdkEventProperty& event) {
    if (event.atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))
        ApplyOuterGeometry();
}

void TWindowChrome::Mapped() {
    ApplyOuterGeometry();
    // From now on the reader owns the size; a later change of the frame (a
    // maximized window loses its border) must not resize the window.
    geometrySettled_ = true;
}

void TWindowChrome::PlaceSkinnedWindow() {
    if (!centreOnShow_)
        return;
    int w = 0, h = 0;
    window_.get_size(w, h);
    const TWindowRect r = SkinnedWindowRect(w, h, MeasureScreen());
    window_.move(ClampPosition(r.Left), ClampPosition(r.Top));
}

} // namespace viewer
