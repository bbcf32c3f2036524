/*
 * Checks the toolbar rules that can be worked out without showing a window: band and button sizes,
 * which stored buttons are kept, bitmap fitting, colour decoding, focus steps and command
 * descriptions. The button-list tests fill a book specification, load it through the fixture and
 * pass its settings to the function under test, which answers with indices into the stored list.
 * The bitmap tests build BMP bytes, load them and read single pixels of the fitted result. The
 * tests share no state, so their order does not matter.
 */
#include "viewer/ToolbarLayout.h"

#include "book/CommandNames.h"
#include "platform/Image.h"
#include "tests/book/BookFixture.h"
#include "tests/support/Pictures.h"
#include "tools/pack/Pack.h"
#include "viewer/SkinRegion.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {
namespace {

TEST(ToolbarMetrics, FollowsEdgeAndStyle) {
    struct Case {
        uint8_t position;
        bool flat;
        int32_t width, height;
        TToolbarMetrics expected; // dock, across, button w x h, indent, border, flat
    };
    // A button is one pixel wider than stored. The band adds 8 to the height at the top and bottom
    // (30 gives 38, 22 gives 30) and 10 to the width at the sides (30 gives 40, 40 gives 50).
    // Indent and border depend on the style, and the raised left band has an indent of 2 where the
    // other raised edges have 4.
    const Case cases[] = {
        {0, false, 30, 30, {TDock::Top, 38, 31, 30, 4, 1, false}},
        {0, true, 30, 30, {TDock::Top, 38, 31, 30, 1, 2, true}},
        {1, true, 30, 30, {TDock::Left, 40, 31, 30, 1, 2, true}},
        {1, false, 30, 30, {TDock::Left, 40, 31, 30, 2, 1, false}},
        {2, false, 40, 20, {TDock::Right, 50, 41, 20, 4, 1, false}},
        {2, true, 40, 20, {TDock::Right, 50, 41, 20, 1, 2, true}},
        {3, false, 23, 22, {TDock::Bottom, 30, 24, 22, 4, 1, false}},
        {3, true, 23, 22, {TDock::Bottom, 30, 24, 22, 1, 2, true}},
        // Any other edge keeps the design band at the top.
        {4, false, 30, 30, {TDock::Top, 26, 31, 30, 0, 0, false}},
        {255, true, 30, 30, {TDock::Top, 26, 31, 30, 0, 0, true}},
        // Hostile sizes stay within what a window can be.
        {0, false, -5, -100, {TDock::Top, 0, 0, 0, 4, 1, false}},
        {1, false, INT32_MAX, INT32_MAX, {TDock::Left, 32767, 32767, 32767, 2, 1, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolbarMetrics(c.position, c.flat, c.width, c.height), c.expected)
            << "position " << int(c.position) << (c.flat ? " flat" : " raised");
    // Vertical() must agree with the dock: the left and right edges count as vertical, the bottom
    // does not.
    EXPECT_TRUE(ToolbarMetrics(1, false, 30, 30).Vertical());
    EXPECT_TRUE(ToolbarMetrics(2, false, 30, 30).Vertical());
    EXPECT_FALSE(ToolbarMetrics(3, false, 30, 30).Vertical());
}

// Puts the given codes into the small fixture book and loads it, so the entries tested are those a
// loaded book reports. A failed load is recorded with its reason but does not end the test, and
// the caller gets the book either way.
std::unique_ptr<book::TBook> BookWithButtons(const std::vector<uint32_t>& toolbar,
                                             const std::vector<uint32_t>& skin, bool noContextMenu,
                                             bool noPrint) {
    pack::BookSpec bookSpec = booktest::SmallBook();
    // The interface kind follows from the toolbar list: an empty one gives kind 1, which is how
    // the skin tests get their book, and a filled one gives kind 0.
    bookSpec.InterfaceKind = toolbar.empty() ? 1 : 0;
    bookSpec.ToolbarVisible = 1;
    bookSpec.DisableContextMenu = noContextMenu;
    bookSpec.DisablePrint = noPrint;
    for (uint32_t kind : toolbar)
        bookSpec.ToolbarButtons.push_back({kind, std::nullopt});
    bookSpec.SkinImage = testsupport::MakePng(2, 2, testsupport::Fill(2, 2, 0xFF808080));
    // All skin buttons sit at 0, 0 with a one-pixel picture, because the tests look at their codes
    // and order only.
    for (uint32_t kind : skin)
        bookSpec.SkinButtons.push_back(
            {kind, 0, 0, testsupport::MakePng(1, 1, testsupport::Fill(1, 1, 0xFF000000))});
    auto book = booktest::Load(bookSpec);
    EXPECT_TRUE(book->IsLoaded()) << book->LoadError();
    return book;
}

// The result holds positions in the stored list, not codes. For {7, 4, 12, 255, 3} only 4 and 3
// are commands, so the answer is {1, 4}. Code 6 is Print, and either ban alone is enough to drop
// it; a repeated command keeps both of its places.
TEST(ToolbarEntries, KeepStoredOrderAndDropWhatIsNoCommand) {
    struct Case {
        const char* name;
        std::vector<uint32_t> kinds;
        bool noContextMenu, noPrint;
        std::vector<size_t> expected;
    };
    const Case cases[] = {
        {"stored order, not reversed", {4, 0, 1}, false, false, {0, 1, 2}},
        {"Print with the context menu banned", {0, 6, 9}, true, false, {0, 2}},
        {"Print with printing banned", {0, 6, 9}, false, true, {0, 2}},
        {"Print allowed", {0, 6, 9}, false, false, {0, 1, 2}},
        {"codes without a command", {7, 4, 12, 255, 3}, false, false, {1, 4}},
        {"the same command twice", {9, 9}, false, false, {0, 1}},
    };
    for (const Case& c : cases) {
        auto book = BookWithButtons(c.kinds, {}, c.noContextMenu, c.noPrint);
        EXPECT_EQ(ToolbarEntries(book->Settings()), c.expected) << c.name;
    }
}

// Unlike the toolbar, a skin keeps Print when only the context menu is banned. With printing
// banned, {6, 9} leaves just position 1.
TEST(SkinEntries, DropPrintOnlyWhenPrintingIsBanned) {
    struct Case {
        const char* name;
        std::vector<uint32_t> kinds;
        bool noContextMenu, noPrint;
        std::vector<size_t> expected;
    };
    const Case cases[] = {
        {"the context menu ban keeps Print", {6, 9}, true, false, {0, 1}},
        {"the print ban drops it", {6, 9}, false, true, {1}},
        {"codes without a command", {9, 7, 12, 0}, false, false, {0, 3}},
    };
    for (const Case& c : cases) {
        auto book = BookWithButtons({}, c.kinds, c.noContextMenu, c.noPrint);
        EXPECT_EQ(SkinEntries(book->Settings()), c.expected) << c.name;
    }
}

TEST(ToolbarEntries, StopAtTheButtonLimit) {
    // Five bytes an entry in the file would otherwise make as many widgets.
    std::vector<uint32_t> kinds(3000, 0);
    // The first code is no command, which shows that a dropped entry does not use up the limit:
    // the result runs from 1 to kMaxButtons, not from 0 to kMaxButtons - 1.
    kinds[0] = 7;
    // The book is a temporary that is gone at the end of this statement. That is fine because the
    // returned vector holds plain indices and refers to nothing in the settings.
    const std::vector<size_t> toolbar = ToolbarEntries(BookWithButtons(kinds, {}, false, false)->Settings());
    const std::vector<size_t> skin = SkinEntries(BookWithButtons({}, kinds, false, false)->Settings());
    // Stops here on a wrong size, since front() and back() below must not be called on an empty
    // vector.
    ASSERT_EQ(toolbar.size(), kMaxButtons);
    EXPECT_EQ(toolbar.front(), 1u);
    EXPECT_EQ(toolbar.back(), kMaxButtons);
    EXPECT_EQ(skin, toolbar);
}

// Makes an image by way of BMP bytes, as FitBitmap takes a loaded image. The pixels are 0xRRGGBB,
// top row first; a load error is reported without ending the test.
platform::Image Bitmap(int w, int h, const std::vector<uint32_t>& rgb) {
    platform::Image image;
    std::string error;
    EXPECT_TRUE(image.Load(platform::Image::Format::Bmp, testsupport::MakeBmp(w, h, rgb), &error)) << error;
    return image;
}

// Counts only pixels with full alpha, so a half-transparent edge pixel is left out and a softened
// outline would change the number.
int OpaquePixels(const TPicture& p) {
    int n = 0;
    for (int y = 0; y < p.Height; ++y)
        for (int x = 0; x < p.Width; ++x)
            n += (p.PixelAt(x, y) >> 24) == 0xFF;
    return n;
}

TEST(FitBitmap, ShrinksALargeBitmapAndCutsItsTransparentColour) {
    // A blue square in the middle of a white 48 x 48 field; the lower-left
    // pixel is white, so white is the transparent colour.
    std::vector<uint32_t> px(48 * 48, 0xFFFFFF);
    for (int y = 12; y < 36; ++y)
        for (int x = 12; x < 36; ++x)
            px[y * 48 + x] = 0x2040C0;
    // Halving maps source pixels 12 to 35 onto 6 to 17, so the square's edges fall on whole
    // pixels. Hence (6, 6) is solid, (5, 5) is clear, and exactly 12 x 12 pixels are opaque with
    // no softened rim.
    auto fitted = FitBitmap(Bitmap(48, 48, px), 24, 24);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->Width, 24);
    EXPECT_EQ(fitted->Height, 24);
    EXPECT_EQ(fitted->PixelAt(12, 12), 0xFF2040C0u);
    EXPECT_EQ(fitted->PixelAt(6, 6), 0xFF2040C0u);
    EXPECT_EQ(fitted->PixelAt(5, 5) >> 24, 0u);
    EXPECT_EQ(fitted->PixelAt(0, 23) >> 24, 0u);
    EXPECT_EQ(OpaquePixels(*fitted), 12 * 12);
}

TEST(FitBitmap, StretchesANarrowBitmapWithoutKeepingItsAspect) {
    // 16 x 32: red above, green below, a magenta left column that is the
    // transparent colour (the lower-left pixel's).
    std::vector<uint32_t> px(16 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x)
            px[y * 16 + x] = x == 0 ? 0xFF00FF : (y < 16 ? 0xFF0000 : 0x00A000);
    // Across, the scale is 24 / 16 = 1.5; down, it is 24 / 32 = 0.75. The colour change at source
    // row 16 lands on row 12 exactly, so rows 11 and 12 stay pure red and pure green.
    auto fitted = FitBitmap(Bitmap(16, 32, px), 24, 24);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->Width, 24);
    EXPECT_EQ(fitted->Height, 24);
    for (int x = 2; x < 24; ++x) {
        EXPECT_EQ(fitted->PixelAt(x, 0), 0xFFFF0000u) << x;
        EXPECT_EQ(fitted->PixelAt(x, 11), 0xFFFF0000u) << x;
        EXPECT_EQ(fitted->PixelAt(x, 12), 0xFF00A000u) << x;
        EXPECT_EQ(fitted->PixelAt(x, 23), 0xFF00A000u) << x;
    }
    // The one-pixel column grows to a pixel and a half: no magenta is left,
    // only a softened edge.
    for (int y = 0; y < 24; ++y) {
        EXPECT_EQ(fitted->PixelAt(0, y) >> 24, 0u) << y;
        const uint32_t edge = fitted->PixelAt(1, y);
        EXPECT_GT(edge >> 24, 0u) << y;
        EXPECT_LT(edge >> 24, 255u) << y;
        // Pixel 1 covers source columns 0.67 to 1.33, half cut and half kept. Its alpha lies in
        // between, but its colour must come from the kept half alone, or a magenta fringe would
        // show against the band.
        EXPECT_EQ(edge & 0xFFFFFF, y < 12 ? 0xFF0000u : 0x00A000u) << y;
    }
}

// A monochrome Windows bitmap, 8 x 2, bottom row first in the file.
std::string MonochromeBmp(uint8_t top, uint8_t bottom) {
    std::string f = "BM";
    // Appends the low n bytes of v, lowest first, the byte order of BMP fields whatever the
    // machine's own order is.
    auto le = [&f](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            f.push_back(static_cast<char>(v >> (8 * i)));
    };
    // File header, info header and two palette entries of four bytes: the pixels start at 62, and
    // with two rows of four bytes the file is 70 bytes long.
    const uint32_t dataOffset = 14 + 40 + 8;
    le(dataOffset + 8, 4), le(0, 4), le(dataOffset, 4);
    le(40, 4), le(8, 4), le(2, 4), le(1, 2), le(1, 2), le(0, 4), le(8, 4), le(0, 4), le(0, 4), le(2, 4),
        le(0, 4);
    le(0x000000, 4), le(0xFFFFFF, 4); // palette: 0 black, 1 white
    // The row's eight pixels are in the first of the four bytes, highest bit leftmost; the zeros
    // that follow are padding.
    le(bottom, 4), le(top, 4);        // rows padded to 4 bytes
    return f;
}

TEST(FitBitmap, MakesWhiteTransparentInAMonochromeBitmap) {
    // The lower-left pixel is black, yet white is the transparent colour.
    platform::Image mono;
    // 0xF0 makes the top row four white pixels then four black ones, and 0x0F makes the bottom row
    // the reverse.
    ASSERT_TRUE(mono.Load(platform::Image::Format::Bmp, MonochromeBmp(0xF0, 0x0F)));
    ASSERT_EQ(mono.PixelAt(0, 1) & 0xFFFFFF, 0u);
    EXPECT_EQ(TransparentColor(mono), 0xFFFFFFu);
    // The size is kept at 8 x 2, so nothing is blended and each result pixel can be compared
    // exactly. A cut pixel is 0 in full, colour as well as alpha.
    auto fitted = FitBitmap(mono, 8, 2);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->PixelAt(0, 0), 0u);          // white: cut
    EXPECT_EQ(fitted->PixelAt(7, 0), 0xFF000000u); // black: kept
    EXPECT_EQ(fitted->PixelAt(0, 1), 0xFF000000u);
    EXPECT_EQ(fitted->PixelAt(7, 1), 0u);
}

// An image without pixels and a target side of zero or less both give an empty result, which
// callers have to test for before using the picture.
TEST(FitBitmap, GivesNothingForAnEmptyBitmapOrSize) {
    EXPECT_FALSE(FitBitmap(platform::Image(), 24, 24));
    const auto one = Bitmap(1, 1, {0x123456});
    EXPECT_FALSE(FitBitmap(one, 0, 24));
    EXPECT_FALSE(FitBitmap(one, 24, -1));
}

TEST(ColorToRgb, ReadsOwnAndSystemColours) {
    struct Case {
        uint32_t value;
        TRgb expected;
    };
    // A high byte of 0xFF selects a system colour by the low byte, and an unknown index gives
    // black. Otherwise the low byte is red and the third is blue: 0x00563412 reads as 12, 34, 56,
    // and a high byte of 2 changes nothing.
    const Case cases[] = {
        {0xFF00000F, {0xD4, 0xD0, 0xC8}}, // button face
        {0xFF000005, {0xFF, 0xFF, 0xFF}}, // window
        {0xFF000010, {0x80, 0x80, 0x80}}, // button shadow
        {0xFF000063, {0, 0, 0}},          // no such system colour
        {0x000000FF, {0xFF, 0, 0}},       {0x0000FF00, {0, 0xFF, 0}},       {0x00FF0000, {0, 0, 0xFF}},
        {0x00563412, {0x12, 0x34, 0x56}}, {0x02563412, {0x12, 0x34, 0x56}}, // palette-relative form
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColorToRgb(static_cast<int32_t>(c.value)), c.expected) << std::hex << c.value;
}

} // namespace
} // namespace viewer

namespace viewer {
namespace {

TEST(StepFocus, WalksTheButtonsThatCanTakeTheFocusAndGoesRound) {
    constexpr size_t none = std::numeric_limits<size_t>::max();
    constexpr size_t nobody = 99; // no button has the focus
    struct Case {
        std::vector<bool> canFocus;
        size_t current;
        TFocusStep step;
        size_t expected; // none: no button gets it
    };
    const std::vector<bool> all(4, true);
    // Back and Forward disabled, as on the first page.
    const std::vector<bool> noHistory{false, false, true, true, true};
    // Steps skip buttons that cannot take the focus and wrap at both ends: with the first two
    // disabled, Next from 4 passes 0 and 1 and stops at 2. A lone usable button gets the focus
    // back from its own step. With no current button, Next starts at the front and Previous at the
    // back.
    const Case cases[] = {
        {all, 0, TFocusStep::Next, 1},
        {all, 3, TFocusStep::Next, 0},
        {all, 2, TFocusStep::Previous, 1},
        {all, 0, TFocusStep::Previous, 3},
        {all, 2, TFocusStep::First, 0},
        {all, 1, TFocusStep::Last, 3},
        {all, nobody, TFocusStep::Next, 0},
        {all, nobody, TFocusStep::Previous, 3},
        {all, 1, TFocusStep::None, none},
        {noHistory, nobody, TFocusStep::First, 2},
        {noHistory, 4, TFocusStep::Next, 2},
        {noHistory, 2, TFocusStep::Previous, 4},
        {noHistory, 3, TFocusStep::Previous, 2},
        {{true, false, false, true}, 0, TFocusStep::Next, 3},
        {{false, false, true, false}, 2, TFocusStep::Last, 2},
        {{false, false, true, false}, 2, TFocusStep::Next, 2},
        {{false, false}, nobody, TFocusStep::First, none},
        {{}, nobody, TFocusStep::Next, none},
    };
    for (const Case& c : cases) {
        std::optional<size_t> got = StepFocus(c.canFocus, c.current, c.step);
        SCOPED_TRACE("from " + std::to_string(c.current) + " step " +
                     std::to_string(static_cast<int>(c.step)) + " of " + std::to_string(c.canFocus.size()));
        if (c.expected == none)
            EXPECT_FALSE(got);
        else
            EXPECT_EQ(got, std::optional<size_t>(c.expected));
    }
}

TEST(CommandDescription, SaysWhatEveryCommandDoesAndNothingForOtherCodes) {
    std::vector<std::string_view> seen;
    // Covers each one-byte code, so a description must exist exactly where IsCommandCode says
    // there is a command, and no two commands may share one. The views are kept between calls, so
    // the text they point to has to outlive the call.
    for (unsigned code = 0; code < 256; ++code) {
        const std::string_view d = CommandDescription(code);
        EXPECT_EQ(d.empty(), !IsCommandCode(code)) << code;
        if (!d.empty()) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), d), 0) << code << " has a description of its own";
            seen.push_back(d);
        }
    }
}

} // namespace
} // namespace viewer
