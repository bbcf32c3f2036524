#pragma once

// Where the main window goes and what border it gets, from the book's
// settings and the screen, without any window: the rules are tested alone.

#include <cstdint>
#include <optional>

namespace book {
struct TBookSettings;
}

namespace viewer {

struct TWindowRect {
    int Left = 0;
    int Top = 0;
    int Width = 0; // outer size, the window manager's frame included
    int Height = 0;
    bool operator==(const TWindowRect&) const = default;
};

// The window as designed, before the book changes anything.
inline constexpr TWindowRect kDesignRect{133, 109, 696, 480};

// What the desktop measures at the moment the window is set up.
struct TScreenMetrics {
    int ScreenWidth = 0; // the primary monitor
    int ScreenHeight = 0;
    int WorkAreaWidth = 0; // the primary monitor less panels and docks
    int WorkAreaHeight = 0;
    int VirtualWidth = 0; // the box around all monitors
    int VirtualHeight = 0;
    int WorkAreaLeft = 0; // where the work area starts on the desktop
    int WorkAreaTop = 0;
    // Device pixels per pixel of the sizes above (the desktop's scale);
    // every size here, the book's included, counts the larger pixels.
    int Scale = 1;
};

// The settings the classic window's geometry depends on.
struct TGeometrySettings {
    bool Maximized = false;
    uint8_t DisplayMode = 0;
    int32_t ScreenWidth = 0; // the resolution that the full-screen mode switches to
    int32_t ScreenHeight = 0;
    int32_t WindowWidth = 0;
    int32_t WindowHeight = 0;

    static TGeometrySettings FromBook(const book::TBookSettings& book);
};

// The classic window's outer rectangle. Maximized books take the work
// area's size (display mode 0) or the book's resolution (mode 1) at (0, 0);
// other maximized books keep the design rectangle; the rest are centred on
// the primary screen, also when that makes the position negative.
TWindowRect ClassicWindowRect(const TGeometrySettings& settings, const TScreenMetrics& screen);

// The skinned window's position for its final size: centred on the box of
// all monitors, never above or left of its corner.
TWindowRect SkinnedWindowRect(int width, int height, const TScreenMetrics& screen);

// On a scaled desktop (Scale above 1) the book's sizes grow with its
// pixels; a window that then no longer fits the work area is fitted into
// it: each side cut to the work area's, the window centred in the work
// area. At scale 1 the rectangle is kept as it is, also when it is larger.
TWindowRect FitToWorkArea(const TWindowRect& rect, const TScreenMetrics& screen);

// For a skinned window of width x height on a scaled desktop: the one
// factor (at most 1) that fits it into the work area with its aspect kept.
// 1 at scale 1 and whenever it fits.
double SkinFitFactor(int width, int height, const TScreenMetrics& screen);

enum class TBorderStyle { None, Single, Sizeable, ToolWindow, SizeToolWin };

// The classic window's border for BorderStyleCode; unknown codes keep the
// design border, which is sizeable.
TBorderStyle BorderStyleForCode(uint8_t code);

// What the border style and the border icons ask of the window manager.
struct TWindowDecoration {
    bool Decorated = true; // title bar and frame
    bool Resizable = true;
    bool ToolWindow = false; // small caption
    bool SystemMenu = true;  // the window menu and, with it, the close button
    bool MaximizeBox = true;
    bool MinimizeBox = true;
    bool operator==(const TWindowDecoration&) const = default;
};

TWindowDecoration DecorationFor(TBorderStyle style, bool systemMenu, bool maximizeBox, bool minimizeBox);

} // namespace viewer
