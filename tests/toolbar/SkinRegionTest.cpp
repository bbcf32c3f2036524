/*
 * Checks which part of a skinned window stays visible, as a list of rectangles, and how a
 * browser's stored rectangle is brought into window range. Small pictures written out pixel by
 * pixel are encoded as PNG, loaded by the real loader and handed to SkinRegion with the window
 * size and a browser rectangle. The results are compared as whole lists, so the order of the
 * rectangles counts as well as their extent: bands from top to bottom, left to right within a
 * band. Right and bottom are exclusive.
 */
#include "viewer/SkinRegion.h"

#include "book/Book.h"
#include "platform/Image.h"
#include "tests/support/Pictures.h"

#include <climits>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace viewer {

// Stands outside the unnamed namespace, beside the type, because GoogleTest finds PrintTo by
// argument-dependent lookup; without it a failed comparison would print raw bytes.
void PrintTo(const TRegionRect& r, std::ostream* os) {
    *os << "(" << r.Left << "," << r.Top << ")-(" << r.Right << "," << r.Bottom << ")";
}

namespace {

constexpr uint32_t O = 0xFF336699; // opaque
constexpr uint32_t H = 0x00FFFFFF; // hole: alpha 0
constexpr uint32_t S = 0x01000000; // shadow: alpha 1

platform::Image Skin(int w, int h, const std::vector<uint32_t>& argb, testsupport::PngOptions options = {}) {
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void. A
    // failed load marks the test as failed, yet the image is still returned and the caller goes
    // on.
    platform::Image image;
    std::string error;
    EXPECT_TRUE(image.Load(platform::Image::Format::Png, testsupport::MakePng(w, h, argb, options), &error))
        << error;
    return image;
}

const TRegionRect kNoBrowser{};

TEST(SkinRegion, CutsHolesWhereAlphaIsZeroOnly) {
    // 6 x 4, colour with alpha: an empty top row, a body with holes at both
    // ends, and a last row whose alpha-1 shadow pixel stays.
    const std::vector<uint32_t> px = {
        H, H, H, H, H, H, //
        H, O, O, O, O, H, //
        H, O, O, O, O, H, //
        S, O, O, O, H, H, //
    };
    // Rows 1 and 2 both run from x 1 to 5 and become one rectangle, (1,1)-(5,3). Row 3 starts at 0
    // because alpha 1 counts as solid, and ends at 4.
    EXPECT_EQ(SkinRegion(Skin(6, 4, px), 6, 4, kNoBrowser), (TRegion{{1, 1, 5, 3}, {0, 3, 4, 4}}));
}

TEST(SkinRegion, GreyWithAlphaCutsToo) {
    const std::vector<uint32_t> px = {
        O, H, O, //
        O, H, O, //
    };
    EXPECT_EQ(SkinRegion(Skin(3, 2, px, {.ColorType = 4}), 3, 2, kNoBrowser),
              (TRegion{{0, 0, 1, 2}, {2, 0, 3, 2}}));
}

TEST(SkinRegion, PicturesWithoutAlphaChannelCutNothing) {
    // Each of these has a transparent colour, which the picture loader gives
    // as alpha 0, yet only an alpha channel shapes the window.
    const std::vector<uint32_t> px = {
        0xFF000000, 0xFFFFFFFF, //
        0xFFFFFFFF, 0xFF000000, //
    };
    struct Case {
        const char* name;
        testsupport::PngOptions options;
    };
    const Case cases[] = {
        {"true colour with a colour key", {.ColorType = 2, .Trns = true, .TrnsKey = 0x000000}},
        {"palette with a transparent entry", {.ColorType = 3, .Trns = true}},
        {"grey with a colour key", {.ColorType = 0, .Trns = true, .TrnsKey = 0x000000}},
        {"true colour", {.ColorType = 2}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> pixels = px;
        if (c.options.ColorType == 3)
            pixels[0] = 0x00000000; // the palette entry of this colour is transparent
        const platform::Image skin = Skin(2, 2, pixels, c.options);
        if (c.options.Trns) {
            // Without this check a loader that lost the transparent colour would also give a full
            // rectangle, and the case would pass for the wrong reason.
            ASSERT_EQ(skin.PixelAt(0, 0) >> 24, 0u)
                << c.name << ": the loader shows the colour as transparent";
        }
        EXPECT_EQ(SkinRegion(skin, 2, 2, kNoBrowser), (TRegion{{0, 0, 2, 2}})) << c.name;
    }
}

TEST(SkinRegion, AddsTheBrowserBackOverHoles) {
    // 8 x 6: only the left two columns are opaque.
    std::vector<uint32_t> px(8 * 6, H);
    for (int y = 0; y < 6; ++y)
        px[y * 8] = px[y * 8 + 1] = O;
    const platform::Image skin = Skin(8, 6, px);
    struct Case {
        const char* name;
        TRegionRect browser;
        TRegion expected;
    };
    // A browser beside the opaque strip splits it into bands at its own top and bottom: rows 1 to
    // 3 hold two rectangles, the rows above and below one each. In the second case the browser
    // starts at x 2, just where the strip ends, so the two runs become one from 0 to 5.
    const Case cases[] = {
        {"apart from the opaque part",
         {4, 1, 7, 3},
         {{0, 0, 2, 1}, {0, 1, 2, 3}, {4, 1, 7, 3}, {0, 3, 2, 6}}},
        {"touching it joins it", {2, 2, 5, 4}, {{0, 0, 2, 2}, {0, 2, 5, 4}, {0, 4, 2, 6}}},
        {"over it", {1, 0, 3, 6}, {{0, 0, 3, 6}}},
        {"partly outside the window is cut to it",
         {6, 4, 20, 20},
         {{0, 0, 2, 4}, {0, 4, 2, 6}, {6, 4, 8, 6}}},
        {"empty adds nothing", {5, 5, 5, 9}, {{0, 0, 2, 6}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SkinRegion(skin, 8, 6, c.browser), c.expected) << c.name;
}

TEST(SkinRegion, KeepsEveryRunOfARowAndMergesEqualRows) {
    const std::vector<uint32_t> px = {
        O, H, O, H, O, //
        O, H, O, H, O, //
        O, O, O, O, O, //
        H, H, H, H, H, //
        O, H, H, H, H, //
    };
    // The row of holes at y 3 yields no rectangle, so the list jumps from bottom 3 to top 4.
    EXPECT_EQ(SkinRegion(Skin(5, 5, px), 5, 5, kNoBrowser),
              (TRegion{{0, 0, 1, 2}, {2, 0, 3, 2}, {4, 0, 5, 2}, {0, 2, 5, 3}, {0, 4, 1, 5}}));
}

TEST(SkinRegion, AHostileSkinCutsNothing) {
    // A checkerboard of holes would need a rectangle for every other pixel.
    const int w = 1024, h = 520;
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = (x + y) % 2 ? O : H;
    // Half of 1024 pixels in 520 rows makes 266240 rectangles. The check keeps the picture above
    // the limit should the constant grow; past it the whole window is expected, uncut.
    ASSERT_GT(size_t{w} / 2 * h, kMaxRegionRects);
    EXPECT_EQ(SkinRegion(Skin(w, h, px), w, h, kNoBrowser), (TRegion{{0, 0, w, h}}));
}

TEST(BrowserBounds, ClampsToWhatAWindowCanHold) {
    struct Case {
        book::TRect rect;
        TRegionRect expected;
    };
    // In the last case the left edge is raised to -32768 and the width is then held to 32767,
    // which puts the right edge at -32768 + 32767 = -1.
    const Case cases[] = {
        {{10, 20, 110, 220}, {10, 20, 110, 220}},
        {{50, 60, 10, 10}, {50, 60, 50, 60}}, // right and bottom before left and top
        {{-20, -30, 40, 50}, {-20, -30, 40, 50}},
        {{INT_MIN, 0, INT_MAX, 100000}, {-32768, 0, -1, 32767}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BrowserBounds(c.rect), c.expected);
}

} // namespace
} // namespace viewer
