#pragma once

// The page's zoom: the view's zoom level (1 is 100 %), changed one step at
// a time along the steps a desktop browser offers, from 30 % to 300 %.

#include <span>

namespace browser {

inline constexpr double kZoomMin = 0.3;
inline constexpr double kZoomMax = 3.0;

std::span<const double> ZoomSteps();

// The next step above or below the level; a level between two steps goes
// to the nearer one in that direction, and the ends stay where they are.
double ZoomIn(double level);
double ZoomOut(double level);

// A level read from elsewhere (the per-book state) as the view may take
// it: within 30 % .. 300 %, and 1 for anything that is not a number.
double SanitizeZoom(double level);

} // namespace browser
