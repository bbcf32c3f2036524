/*
 * Computes window rectangles, a skin's shrink factor and border flags by plain arithmetic, keeping
 * no state and calling no toolkit. For a classic window, FromBook's settings go through
 * ClassicWindowRect, and the caller then applies FitToWorkArea unless the book switches the
 * display mode. For a skin, SkinFitFactor comes first and SkinnedWindowRect places the finished
 * size. A border code becomes a style, which DecorationFor turns into flags.
 */
#include "viewer/Geometry.h"

#include "book/Book.h"

#include <algorithm>

namespace viewer {

TGeometrySettings TGeometrySettings::FromBook(const book::TBookSettings& book) {
    TGeometrySettings s;
    s.Maximized = book.Maximized;
    s.DisplayMode = book.DisplayMode;
    s.ScreenWidth = book.ScreenWidth;
    s.ScreenHeight = book.ScreenHeight;
    s.WindowWidth = book.WindowWidth;
    s.WindowHeight = book.WindowHeight;
    return s;
}

TWindowRect ClassicWindowRect(const TGeometrySettings& settings, const TScreenMetrics& screen) {
    if (settings.Maximized) {
        // The window is only sized, never put in the maximized state, and
        // starts at the screen's corner even when a panel holds that place.
        switch (settings.DisplayMode) {
        case 0:
            return {0, 0, screen.WorkAreaWidth, screen.WorkAreaHeight};
        case 1:
            return {0, 0, settings.ScreenWidth, settings.ScreenHeight};
        default:
            return kDesignRect;
        }
    }
    // An 800x600 window on a 1920x1080 screen lands at (560, 240). The subtraction is done in 64
    // bits because the book's sizes may be extreme enough to overflow an int.
    TWindowRect r;
    r.Width = settings.WindowWidth;
    r.Height = settings.WindowHeight;
    // Integer division truncates toward zero; a window wider than the screen
    // gets a negative position, which is kept.
    r.Left = static_cast<int>((int64_t{screen.ScreenWidth} - r.Width) / 2);
    r.Top = static_cast<int>((int64_t{screen.ScreenHeight} - r.Height) / 2);
    return r;
}

TWindowRect SkinnedWindowRect(int width, int height, const TScreenMetrics& screen) {
    TWindowRect r{0, 0, width, height};
    r.Left = static_cast<int>((int64_t{screen.VirtualWidth} - width) / 2);
    r.Top = static_cast<int>((int64_t{screen.VirtualHeight} - height) / 2);
    // A 2000 wide skin on a 1920 wide desktop would start at -40; it starts at 0 and runs over the
    // right edge instead.
    if (r.Left < 0)
        r.Left = 0;
    if (r.Top < 0)
        r.Top = 0;
    return r;
}

TWindowRect FitToWorkArea(const TWindowRect& rect, const TScreenMetrics& screen) {
    if (screen.Scale <= 1 || screen.WorkAreaWidth <= 0 || screen.WorkAreaHeight <= 0)
        return rect;
    // Only the size is tested, so a window that fits keeps its position even if it reaches outside
    // the work area.
    if (rect.Width <= screen.WorkAreaWidth && rect.Height <= screen.WorkAreaHeight)
        return rect;
    // At scale 2, a 1000x400 window in a 960x520 work area starting at (0, 20) becomes 960x400 at
    // (0, 80).
    TWindowRect r = rect;
    r.Width = std::min(rect.Width, screen.WorkAreaWidth);
    r.Height = std::min(rect.Height, screen.WorkAreaHeight);
    r.Left = screen.WorkAreaLeft + (screen.WorkAreaWidth - r.Width) / 2;
    r.Top = screen.WorkAreaTop + (screen.WorkAreaHeight - r.Height) / 2;
    return r;
}

double SkinFitFactor(int width, int height, const TScreenMetrics& screen) {
    if (screen.Scale <= 1 || width <= 0 || height <= 0 || screen.WorkAreaWidth <= 0 ||
        screen.WorkAreaHeight <= 0)
        return 1.0;
    // A 1200x800 skin in a 960x520 work area gives 0.8 and 0.65, so 0.65 is used for both sides.
    // The 1.0 in the list prevents enlarging.
    return std::min({1.0, static_cast<double>(screen.WorkAreaWidth) / width,
                     static_cast<double>(screen.WorkAreaHeight) / height});
}

TBorderStyle BorderStyleForCode(uint8_t code) {
    switch (code) {
    case 0:
        return TBorderStyle::None;
    case 1:
        return TBorderStyle::Single;
    case 2:
        return TBorderStyle::Sizeable;
    case 3:
        return TBorderStyle::ToolWindow;
    case 4:
        return TBorderStyle::SizeToolWin;
    default:
        return TBorderStyle::Sizeable;
    }
}

// Style None clears only the frame and resizing; the system menu and box flags still follow the
// arguments.
TWindowDecoration DecorationFor(TBorderStyle style, bool systemMenu, bool maximizeBox, bool minimizeBox) {
    TWindowDecoration d;
    d.Decorated = style != TBorderStyle::None;
    d.Resizable = style == TBorderStyle::Sizeable || style == TBorderStyle::SizeToolWin;
    d.ToolWindow = style == TBorderStyle::ToolWindow || style == TBorderStyle::SizeToolWin;
    d.SystemMenu = systemMenu;
    // A tool window has no minimize or maximize box, and neither box comes
    // without the system menu.
    const bool boxes = !d.ToolWindow && systemMenu;
    d.MaximizeBox = boxes && maximizeBox;
    d.MinimizeBox = boxes && minimizeBox;
    return d;
}

} // namespace viewer
