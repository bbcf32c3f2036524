/*
 * Moves a zoom level along a fixed table of steps and brings outside values into range.
 */
#include "browser/Zoom.h"

#include <array>
#include <cmath>

namespace browser {

namespace {

// Must stay ascending, since both searches take the first match.
constexpr std::array<double, 14> kSteps = {0.3, 0.5,  0.67, 0.8, 0.9, 1.0, 1.1,
                                           1.2, 1.33, 1.5,  1.7, 2.0, 2.4, 3.0};
// Levels this close count as equal: a stored level comes back through text.
constexpr double kSame = 0.005;

} // namespace

std::span<const double> ZoomSteps() {
    return kSteps;
}

double ZoomIn(double level) {
    // 0.666 counts as 0.67 and goes to 0.8.
    for (double step : kSteps)
        if (step > level + kSame)
            return step;
    return kZoomMax;
}

double ZoomOut(double level) {
    for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it)
        if (*it < level - kSame)
            return *it;
    return kZoomMin;
}

double SanitizeZoom(double level) {
    // Tested first, because NaN would pass both comparisons below.
    if (!std::isfinite(level))
        return 1.0;
    if (level < kZoomMin)
        return kZoomMin;
    if (level > kZoomMax)
        return kZoomMax;
    return level;
}

} // namespace browser
