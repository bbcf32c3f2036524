#pragma once

// The main window's frame: its decoration and the window manager's hints
// for it, its outer geometry (the frame the window manager gives it taken
// off the book's outer size), and the skinned window's placement.

#include "viewer/Geometry.h"

#include <gdk/gdk.h>
#include <optional>

namespace Gtk {
class Window;
}
namespace book {
struct TBookSettings;
}

namespace viewer {

// What the desktop measures now: the primary monitor, its work area and the
// box around all monitors.
TScreenMetrics MeasureScreen();

class TWindowChrome {
public:
    // The window as designed: the design rectangle, sizeable, all border
    // icons. The window outlives this.
    explicit TWindowChrome(Gtk::Window& window);
    TWindowChrome(const TWindowChrome&) = delete;
    TWindowChrome& operator=(const TWindowChrome&) = delete;

    // The book's geometry and border, by its interface kind: the classic
    // window's rectangle and border, or the skinned window's, without border
    // and centred once the skin has given its size. Apply puts them on.
    void TakeBook(const book::TBookSettings& settings, const TScreenMetrics& screen);
    // Puts the decoration and the wanted frame on the window, and the window
    // manager's hints when the window exists on the X server.
    void Apply();

    // The window's own handlers hand these on.
    void Realized();
    void PropertyChanged(const GdkEventProperty& event);
    void Mapped();

    // The skinned window, once sized by its skin, is centred on the desktop.
    void PlaceSkinnedWindow();

private:
    void ApplyWindowManagerHints();
    void RequestFrameExtents();
    void ApplyOuterGeometry();

    Gtk::Window& window_;
    TWindowDecoration decoration_;
    std::optional<TWindowRect> outerRect_; // the classic window's wanted frame
    bool centreOnShow_ = false;            // the skinned window's placement
    bool geometrySettled_ = false;
};

} // namespace viewer
