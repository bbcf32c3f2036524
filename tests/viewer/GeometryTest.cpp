/*
 * Checks the arithmetic that places a viewer window and chooses its frame, using fixed screen
 * sizes, so no display is needed. ClassicWindowRect and SkinnedWindowRect centre a window, while
 * FitToWorkArea and SkinFitFactor deal with one that a scaled screen has no room for.
 * BorderStyleForCode turns a stored number into a style, and DecorationFor turns such a style into
 * window features. The tests share nothing but the constant screens, so they can run in any order.
 */
#include "viewer/Geometry.h"

#include <gtest/gtest.h>

namespace viewer {
namespace {

// An 800 x 600 primary screen whose work area loses a 30-pixel panel, beside
// a second monitor that widens the desktop box to 1824 x 768.
constexpr TScreenMetrics kScreen{800, 600, 800, 570, 1824, 768};

// The last row guards the width of the arithmetic: 600 - (-2147483648) is 2147484248, more than a
// 32-bit int holds, so the difference has to be taken in a wider type before it is halved to
// 1073742124.
TEST(ClassicWindowRect, FollowsTheBookSettings) {
    struct Case {
        const char* name;
        TGeometrySettings settings;
        TWindowRect expected;
    };
    // The settings are, in order, maximized, display mode, the book's resolution and the window's
    // own size. Centring halves the space left over: 401 x 301 on 800 x 600 gives 399 / 2 = 199
    // and 299 / 2 = 149. For 803 x 605 the division gives -3 / 2 = -1 and -5 / 2 = -2; rounding
    // down would give -2 and -3.
    const Case cases[] = {
        {"maximized takes the work area's size at the screen corner",
         {true, 0, 0, 0, 0, 0},
         {0, 0, 800, 570}},
        {"maximized in full-screen mode takes the book's resolution",
         {true, 1, 1024, 768, 0, 0},
         {0, 0, 1024, 768}},
        {"maximized with another display mode keeps the design", {true, 7, 1024, 768, 0, 0}, kDesignRect},
        {"centred on the screen, not on the work area", {false, 0, 0, 0, 400, 300}, {200, 150, 400, 300}},
        {"odd differences truncate", {false, 0, 0, 0, 401, 301}, {199, 149, 401, 301}},
        {"wider than the screen gets a negative position", {false, 0, 0, 0, 1000, 600}, {-100, 0, 1000, 600}},
        {"negative odd difference truncates toward zero", {false, 0, 0, 0, 803, 605}, {-1, -2, 803, 605}},
        {"full-screen mode unmaximized is centred too", {false, 1, 640, 480, 500, 400}, {150, 100, 500, 400}},
        {"sizes far beyond the screen do not overflow",
         {false, 0, 0, 0, 2147483647, -2147483647 - 1},
         {-1073741423, 1073742124, 2147483647, -2147483647 - 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassicWindowRect(c.settings, kScreen), c.expected) << c.name;
}

TEST(SkinnedWindowRect, CentresOnAllMonitorsAndNeverGoesNegative) {
    // The desktop box of 1824 x 768 counts here, not the primary screen: (1824 - 400) / 2 = 712
    // and (768 - 300) / 2 = 234. A width of 2000 would give -88 and a height of 900 would give
    // -66; each is raised to 0 without touching the other axis.
    EXPECT_EQ(SkinnedWindowRect(400, 300, kScreen), (TWindowRect{712, 234, 400, 300}));
    EXPECT_EQ(SkinnedWindowRect(2000, 300, kScreen), (TWindowRect{0, 234, 2000, 300}));
    EXPECT_EQ(SkinnedWindowRect(400, 900, kScreen), (TWindowRect{712, 0, 400, 900}));
}

// A 1280 x 1024 screen at scale 2 (640 x 512 of its pixels) whose work area
// loses a 12-pixel panel at the top; the same screen at scale 1.
constexpr TScreenMetrics kScaled{640, 512, 640, 500, 640, 512, 0, 12, 2};
constexpr TScreenMetrics kUnscaled{1280, 1024, 1280, 1000, 1280, 1024, 0, 24, 1};

// The scale in the screen decides whether anything is changed, and each axis is then judged by
// itself.
TEST(FitToWorkArea, FitsOnlyWindowsTheScaleMadeTooLarge) {
    struct Case {
        const char* name;
        TWindowRect rect;
        TScreenMetrics screen;
        TWindowRect expected;
    };
    // The window 250 high came in at 131, centred on the full height of 512. Once its width is
    // cut, its top is worked out anew within the work area: 12 + (500 - 250) / 2 = 137.
    const Case cases[] = {
        {"both sides too large: the work area, at its origin",
         {-80, -44, 800, 600},
         kScaled,
         {0, 12, 640, 500}},
        {"only wider: the height and its centring in the work area stay the rule's",
         {-80, 131, 800, 250},
         kScaled,
         {0, 137, 640, 250}},
        {"only taller", {220, -44, 200, 600}, kScaled, {220, 12, 200, 500}},
        {"fits: untouched", {120, 106, 400, 300}, kScaled, {120, 106, 400, 300}},
        {"exactly the work area: untouched", {0, 12, 640, 500}, kScaled, {0, 12, 640, 500}},
        {"scale 1 keeps a larger window and its negative place",
         {-360, -88, 2000, 1200},
         kUnscaled,
         {-360, -88, 2000, 1200}},
        {"no work area known: untouched",
         {-80, -44, 800, 600},
         TScreenMetrics{0, 0, 0, 0, 0, 0, 0, 0, 2},
         {-80, -44, 800, 600}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitToWorkArea(c.rect, c.screen), c.expected) << c.name;
}

TEST(SkinFitFactor, KeepsTheAspectAndNeverGrows) {
    struct Case {
        int width, height;
        TScreenMetrics screen;
        double expected;
    };
    // The smaller of the two ratios wins and 1.0 is the ceiling: for 800 x 600 they are 640 / 800
    // = 0.8 and 500 / 600 = 0.83, so 0.8 fits both sides.
    const Case cases[] = {
        {800, 600, kScaled, 0.8},     // the width decides: 640 / 800
        {600, 1000, kScaled, 0.5},    // the height decides: 500 / 1000
        {400, 300, kScaled, 1.0},     // fits
        {2000, 1500, kUnscaled, 1.0}, // scale 1: never
        {0, 0, kScaled, 1.0},         // nothing to fit
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(SkinFitFactor(c.width, c.height, c.screen), c.expected)
            << c.width << "x" << c.height;
}

TEST(BorderStyleForCode, MapsTheFiveBordersAndKeepsTheDesignOtherwise) {
    // The position in this array is the stored code, so its order matters.
    const TBorderStyle expected[] = {TBorderStyle::None, TBorderStyle::Single, TBorderStyle::Sizeable,
                                     TBorderStyle::ToolWindow, TBorderStyle::SizeToolWin};
    for (uint8_t code = 0; code < 5; ++code)
        EXPECT_EQ(BorderStyleForCode(code), expected[code]) << int(code);
    // Codes past the table fall back to Sizeable, up to the largest value a byte can hold.
    for (uint8_t code : {5, 7, 255})
        EXPECT_EQ(BorderStyleForCode(code), TBorderStyle::Sizeable) << int(code);
}

TEST(DecorationFor, GivesFrameSizingAndCaptionButtons) {
    struct Case {
        TBorderStyle style;
        bool menu, max, min;
        TWindowDecoration expected; // decorated, resizable, tool, menu, max, min
    };
    // Max and min survive only with the system menu and outside the tool styles; the menu flag
    // itself passes through in every row, even without a frame.
    const Case cases[] = {
        {TBorderStyle::None, true, true, true, {false, false, false, true, true, true}},
        {TBorderStyle::Single, true, true, false, {true, false, false, true, true, false}},
        {TBorderStyle::Sizeable, true, false, true, {true, true, false, true, false, true}},
        // The boxes need the system menu.
        {TBorderStyle::Sizeable, false, true, true, {true, true, false, false, false, false}},
        // A tool window has no boxes, sizeable or not.
        {TBorderStyle::ToolWindow, true, true, true, {true, false, true, true, false, false}},
        {TBorderStyle::SizeToolWin, true, true, true, {true, true, true, true, false, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecorationFor(c.style, c.menu, c.max, c.min), c.expected) << int(c.style);
}

} // namespace
} // namespace viewer
