#include "platform/DisplayMode.h"

#include <X11/extensions/randr.h>
#include <gtest/gtest.h>

namespace {

using platform::DisplayModeInfo;

TEST(DisplayMode, ChoosesExactSizeWithHighestRefresh) {
    const std::vector<DisplayModeInfo> modes = {
        {1, 1280, 1024, 60.0}, {2, 800, 600, 60.3}, {3, 1024, 768, 75.0}, {4, 800, 600, 75.0},
        {5, 800, 600, 72.2},   {6, 800, 600, 75.0}, {7, 600, 800, 85.0},
    };
    struct Case {
        int Width, Height;
        std::optional<size_t> Expected;
    } cases[] = {
        {800, 600, 3},  // the fastest; the first of two equal rates
        {1024, 768, 2}, // a single mode of the size
        {600, 800, 6},  // width and height are not interchangeable
        {640, 480, std::nullopt},
        {800, 601, std::nullopt},
        {0, 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ChooseDisplayMode(modes, c.Width, c.Height), c.Expected)
            << c.Width << "x" << c.Height;
    EXPECT_EQ(platform::ChooseDisplayMode({}, 800, 600), std::nullopt);
}

TEST(DisplayMode, RefreshFromTimings) {
    // 800x600 at 40 MHz with totals 1056 x 628 is 60.3 Hz; interlace shows
    // two fields a frame, double scan sends each line twice.
    EXPECT_NEAR(platform::RefreshRate(40000000, 1056, 628, 0), 60.32, 0.01);
    EXPECT_NEAR(platform::RefreshRate(40000000, 1056, 628, RR_Interlace), 120.64, 0.01);
    EXPECT_NEAR(platform::RefreshRate(40000000, 1056, 628, RR_DoubleScan), 30.16, 0.01);
    // A mode without timings (a virtual framebuffer's) has no rate.
    EXPECT_EQ(platform::RefreshRate(0, 0, 0, 0), 0.0);
    EXPECT_EQ(platform::RefreshRate(40000000, 0, 628, 0), 0.0);
}

TEST(DisplayMode, ScreenAroundOutputs) {
    using platform::ScreenBox;
    struct Case {
        std::vector<ScreenBox> Boxes;
        int Width, Height;
    } cases[] = {
        {{{0, 0, 800, 600}}, 800, 600},                        // one output shrinks the screen with it
        {{{0, 0, 800, 600}, {1280, 0, 1024, 768}}, 2304, 768}, // a second output to the right stays
        {{{0, 0, 10, 10}}, 64, 64},                            // never below the server's minimum
        {{{0, 0, 40000, 600}}, 32767, 600},                    // nor above its maximum
        {{}, 64, 64},
    };
    for (const Case& c : cases) {
        const ScreenBox s = platform::ScreenAround(c.Boxes, 64, 64, 32767, 32767);
        EXPECT_EQ(s.Width, c.Width);
        EXPECT_EQ(s.Height, c.Height);
    }
}

TEST(DisplayMode, GuardIsKnownByItsName) {
    char guard[] = "folioquay-display-guard";
    char reader[] = "/usr/bin/folioquay";
    char book[] = "folioquay-display-guard";
    char* asGuard[] = {guard, nullptr};
    char* asReader[] = {reader, book, nullptr};
    EXPECT_TRUE(platform::IsDisplayModeGuard(1, asGuard));
    // A book file of that name is still a book.
    EXPECT_FALSE(platform::IsDisplayModeGuard(2, asReader));
    EXPECT_FALSE(platform::IsDisplayModeGuard(0, asReader));
}

} // namespace
