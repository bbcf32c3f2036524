#pragma once

// The skinned window's rules without any window: the shape cut from the
// skin's alpha, the browser's bounds, and which skin buttons are shown.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace book {
struct TBookSettings;
struct TRect;
} // namespace book
namespace platform {
class Image;
}

namespace viewer {

// A rectangle in the window's client coordinates; Right and Bottom are
// outside it.
struct TRegionRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    bool Empty() const { return Right <= Left || Bottom <= Top; }
    auto operator<=>(const TRegionRect&) const = default;
};

// A region as rectangles in bands from top to bottom: each band is one
// range of rows, its rectangles ordered left to right, never touching; two
// bands next to each other never have the same columns. It is the form the
// X server keeps a window's shape in, so the two can be compared directly.
using TRegion = std::vector<TRegionRect>;

// More rectangles than this come only from a skin made to be hostile (a
// fine checkerboard of holes); such a skin cuts nothing out of the window.
inline constexpr size_t kMaxRegionRects = size_t{1} << 18;

// The window's shape: the window's rectangle less every run of the skin's
// pixels whose alpha is exactly 0, then the browser's rectangle added back
// whatever lies under it. Only PNG colour types 4 and 6 carry alpha: a skin
// of any other type (a palette or true colour picture with a transparent
// colour among them) cuts nothing out. The skin lies at (0, 0); the result
// is clipped to the window.
TRegion SkinRegion(const platform::Image& skin, int windowWidth, int windowHeight,
                   const TRegionRect& browser);

// The browser's bounds for the book's rectangle (left, top, right, bottom):
// a width or height below zero becomes zero, and every value stays within
// what the window system can place.
TRegionRect BrowserBounds(const book::TRect& rect);

// Indices into the book's SkinButtons of the buttons shown, in stored
// order: a code that is no command is left out, and Print only when the
// book bans printing (the ban of the context menu does not remove it here).
std::vector<size_t> SkinEntries(const book::TBookSettings& book);

} // namespace viewer
