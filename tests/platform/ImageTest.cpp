/*
 * Checks that a picture's size can be read from its header alone, and that Image::Load decodes
 * small pictures, reports failures and turns away oversized ones. The inputs are built in memory:
 * the test support makers or TinyBmp give whole pictures, and Patched then overwrites single
 * header fields at fixed byte places. The size test compares StatedSize with an optional, empty
 * where the header gives no usable size. The last test also watches the process's peak memory, so
 * that a refusal made only after filling the pixels would show.
 */
#include "platform/Image.h"

#include "platform/ImageHeader.h"
#include "tests/support/BigPictures.h"
#include "tests/support/Pictures.h"
#include "tools/pack/Pack.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>

namespace {

using platform::Image;
using platform::PictureSize;

// A 2 x 1 BMP: 24-bit, bottom-up, rows padded to 4 bytes.
std::string TinyBmp() {
    std::string b = "BM";
    // Shifting out the lowest byte first gives the file's byte order whatever the machine's own
    // is.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](uint16_t v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8);
    };
    // The whole file's length: 14 bytes of file header, 40 of picture header and 8 of pixels, 62
    // in all. The pixels' offset below is the same sum without them, 54.
    u32(14 + 40 + 8);
    u32(0);
    u32(14 + 40);
    u32(40);
    u32(2);
    u32(1);
    u16(1);
    u16(24);
    u32(0);
    // Two pixels of 3 bytes make 6, padded to 8 for the row's multiple of 4.
    u32(8);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    // The explicit length is needed: the literal begins with a zero byte, so without it the string
    // would be empty.
    b += std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8); // red, green (BGR), padding
    return b;
}

// Overwrites four bytes in place and never grows the string. The caller must see to it that at + 4
// lies within the bytes, as the index is not checked.
void PutLe32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// PNG keeps its numbers highest byte first, so the shifts run 24, 16, 8, 0.
void PutBe32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// Byte places in the pictures the pack library makes.
constexpr size_t kPngWidth = 16, kPngHeight = 20;
// The 14-byte file header is followed by the picture header, which starts with its own size; width
// and height come 4 and 8 bytes after that.
constexpr size_t kBmpWidth = 18, kBmpHeight = 22, kBmpHeaderSize = 14;
// A 6-byte directory header, with the image count at 4, comes before the entries. Within an entry
// the image's length is at 8 and its offset at 12, hence 14 and 18 for the first one.
constexpr size_t kIcoCount = 4, kIcoFirstSize = 6 + 8, kIcoFirstOffset = 6 + 12;

// The colour type decides whether there is alpha: 6 and 4 have it, 2 has not. The fill is opaque,
// so the same pixels are expected back from types 2 and 6.
std::string Png(int w, int h, int type = 6) {
    testsupport::PngOptions options;
    options.ColorType = type;
    return testsupport::MakePng(w, h, testsupport::Fill(w, h, 0xFF102030), options);
}

// Takes the bytes by value, so one picture can serve many table rows, each patched on a copy of
// its own.
std::string Patched(std::string bytes, const std::function<void(std::string&)>& patch) {
    patch(bytes);
    return bytes;
}

// The icon's first image, a bitmap, with its own header's size replaced.
std::string IconWithDib(int32_t width, int32_t height) {
    std::string ico =
        testsupport::MakeIco(16, 16, testsupport::Fill(16, 16, 0xFF00FF00), testsupport::IcoImage::Bmp);
    // The directory entry leads to the bitmap's header and keeps saying 16 x 16; only the bitmap's
    // own width and height change. That height counts the colour rows and the mask rows together,
    // so 60000 stands for a picture 30000 high.
    const uint32_t at = static_cast<uint32_t>(pack::GetInt32(ico, kIcoFirstOffset));
    PutLe32(ico, at + 4, static_cast<uint32_t>(width));
    PutLe32(ico, at + 8, static_cast<uint32_t>(height));
    return ico;
}

TEST(ImageHeader, StatedSizes) {
    struct Case {
        const char* Name;
        Image::Format Format;
        std::string Bytes;
        std::optional<PictureSize> Size;
    };
    const std::string bmp = testsupport::MakeBmp(5, 3, testsupport::Fill(5, 3, 0x00FF0000));
    // The larger picture comes second, so taking the first entry would give the wrong size. The
    // rows that damage only the first entry expect no size at all, though the second is still
    // intact.
    const std::string twoIcons =
        testsupport::MakeIco({{16, 16, testsupport::Fill(16, 16, 0xFF0000FF), testsupport::IcoImage::Png},
                              {48, 32, testsupport::Fill(48, 32, 0xFF00FF00), testsupport::IcoImage::Bmp}});
    std::string core = "BM" + std::string(12, '\0');
    // The short header has 16-bit sides, lowest byte first: 40 01 is 0x0140, or 320, and F0 00 is
    // 240.
    core += std::string("\x0C\0\0\0\x40\x01\xF0\x00\x01\0\x18\0", 12); // 320 x 240, 24-bit
    // StatedSize applies no limit: 2^31 - 1 rows come back as stated. A bitmap's negative height
    // means top-down and counts by its magnitude; for -2^31 that is 2^31, which needs the 64-bit
    // type. The PNG cut at 25 bytes ends just before its colour type, and the icon cut at 30 is
    // shorter than its directory of 6 + 2 * 16 = 38 bytes.
    const std::vector<Case> cases = {
        {"png rgba", Image::Format::Png, Png(3, 2), PictureSize{3, 2, true}},
        {"png rgb", Image::Format::Png, Png(3, 2, 2), PictureSize{3, 2, false}},
        {"png grey alpha", Image::Format::Png, Png(4, 1, 4), PictureSize{4, 1, true}},
        {"png at the limit", Image::Format::Png, testsupport::SolidPng(8192, 8192, 6, 0),
         PictureSize{8192, 8192, true}},
        {"png of 2^31 - 1 rows", Image::Format::Png,
         Patched(Png(1, 1), [](std::string& b) { PutBe32(b, kPngHeight, 0x7FFFFFFF); }),
         PictureSize{1, 0x7FFFFFFF, true}},
        {"png width 0", Image::Format::Png,
         Patched(Png(1, 1), [](std::string& b) { PutBe32(b, kPngWidth, 0); }), std::nullopt},
        {"png width 2^31", Image::Format::Png,
         Patched(Png(1, 1), [](std::string& b) { PutBe32(b, kPngWidth, 0x80000000u); }), std::nullopt},
        {"png cut in its header", Image::Format::Png, Png(1, 1).substr(0, 25), std::nullopt},
        {"png signature only", Image::Format::Png, Png(1, 1).substr(0, 8), std::nullopt},
        {"png without IHDR first", Image::Format::Png,
         Patched(Png(1, 1), [](std::string& b) { b.replace(12, 4, "tEXt"); }), std::nullopt},
        {"bmp", Image::Format::Bmp, bmp, PictureSize{5, 3, false}},
        {"bmp top-down", Image::Format::Bmp,
         Patched(bmp, [](std::string& b) { PutLe32(b, kBmpHeight, static_cast<uint32_t>(-3)); }),
         PictureSize{5, 3, false}},
        {"bmp of -2^31 rows", Image::Format::Bmp,
         Patched(bmp, [](std::string& b) { PutLe32(b, kBmpHeight, 0x80000000u); }),
         PictureSize{5, int64_t{1} << 31, false}},
        {"bmp core header", Image::Format::Bmp, core, PictureSize{320, 240, false}},
        {"bmp width 0", Image::Format::Bmp, Patched(bmp, [](std::string& b) { PutLe32(b, kBmpWidth, 0); }),
         std::nullopt},
        {"bmp negative width", Image::Format::Bmp,
         Patched(bmp, [](std::string& b) { PutLe32(b, kBmpWidth, static_cast<uint32_t>(-5)); }),
         std::nullopt},
        {"bmp header of 200 bytes", Image::Format::Bmp,
         Patched(bmp, [](std::string& b) { PutLe32(b, kBmpHeaderSize, 200); }), std::nullopt},
        {"bmp cut in its header", Image::Format::Bmp, bmp.substr(0, 20), std::nullopt},
        {"not a bmp", Image::Format::Bmp, "BX" + bmp.substr(2), std::nullopt},
        {"icon: the largest entry", Image::Format::Ico, twoIcons, PictureSize{48, 32, true}},
        {"icon: a bitmap's header over its directory", Image::Format::Ico, IconWithDib(30000, 60000),
         PictureSize{30000, 30000, true}},
        {"icon: an entry past the end", Image::Format::Ico,
         Patched(twoIcons,
                 [](std::string& b) { PutLe32(b, kIcoFirstOffset, static_cast<uint32_t>(b.size())); }),
         std::nullopt},
        {"icon: an entry longer than the file", Image::Format::Ico,
         Patched(twoIcons, [](std::string& b) { PutLe32(b, kIcoFirstSize, 0xFFFFFFF0u); }), std::nullopt},
        {"icon: an entry with no header", Image::Format::Ico,
         Patched(twoIcons, [](std::string& b) { PutLe32(b, kIcoFirstSize, 3); }), std::nullopt},
        {"icon without images", Image::Format::Ico,
         Patched(twoIcons, [](std::string& b) { b[kIcoCount] = 0; }), std::nullopt},
        {"icon: directory longer than the file", Image::Format::Ico, twoIcons.substr(0, 30), std::nullopt},
        {"cursor", Image::Format::Ico, Patched(twoIcons, [](std::string& b) { b[2] = 2; }), std::nullopt},
        {"empty", Image::Format::Png, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Image::StatedSize(c.Format, c.Bytes), c.Size);
    }
}

TEST(Image, DecodesAndRefuses) {
    Image image;
    ASSERT_TRUE(image.Load(Image::Format::Bmp, TinyBmp()));
    EXPECT_EQ(image.Width(), 2);
    EXPECT_EQ(image.Height(), 1);
    // Pixels read as alpha, red, green, blue from the top byte down. The file's 00 00 FF is blue,
    // green, red, and the alpha it lacks is filled in as FF.
    EXPECT_EQ(image.PixelAt(0, 0), 0xFFFF0000u);
    EXPECT_EQ(image.PixelAt(1, 0), 0xFF00FF00u);
    // A picture that did not come from a PNG has no colour type, which reads as -1.
    EXPECT_EQ(image.PngColorType(), -1);

    // Rows with and without alpha come out alike; a copy shares them.
    for (int type : {2, 6}) {
        ASSERT_TRUE(image.Load(Image::Format::Png, Png(3, 2, type)));
        const Image copy = image;
        // The source is emptied before the copy is looked at, so the copy must keep the rows alive
        // by itself.
        image.Clear();
        EXPECT_EQ(copy.PixelAt(2, 1), 0xFF102030u);
        // Four bytes a pixel with no row padding, 24 here, also for the type without alpha.
        EXPECT_EQ(copy.Rgba().size(), 3u * 2 * 4);
        EXPECT_EQ(copy.PngColorType(), type);
    }

    std::string error;
    // Nothing at all, bytes of no format, and a bitmap cut short and offered as a PNG.
    for (const std::string& bad : {std::string(), std::string("not a picture"), TinyBmp().substr(0, 20)}) {
        EXPECT_FALSE(image.Load(Image::Format::Png, bad, &error));
        EXPECT_TRUE(image.Empty());
        EXPECT_FALSE(error.empty());
    }
}

long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The high-water mark of the whole process, in KiB on Linux. It never falls, so only the
    // growth between two readings says anything.
    return usage.ru_maxrss;
}

// Complete pictures just over the limit, which a decoder would fill: each is
// refused from its header, with no pixel memory taken.
TEST(Image, RefusesOversizedBeforeDecoding) {
    struct Case {
        const char* Name;
        Image::Format Format;
        std::string Bytes;
    };
    // 8193 x 8192 is 8192 pixels more than the 8192 x 8192 of the size test, and 65536 x 1025 is
    // 65536 more, in a wide, flat shape.
    const std::vector<Case> cases = {
        {"png", Image::Format::Png, testsupport::SolidPng(8193, 8192)},
        {"png rgb", Image::Format::Png, testsupport::SolidPng(1 << 16, 1025, 2)},
        {"png, a few rows of 30000 x 30000", Image::Format::Png, testsupport::SolidPng(30000, 30000, 6, 16)},
        {"bmp", Image::Format::Bmp,
         Patched(testsupport::MakeBmp(4, 4, testsupport::Fill(4, 4, 0)),
                 [](std::string& b) {
                     // The file still holds just 4 x 4 pixels, so the size has to be judged before
                     // the missing data is noticed.
                     PutLe32(b, kBmpWidth, 30000);
                     PutLe32(b, kBmpHeight, 30000);
                 })},
        {"icon", Image::Format::Ico, IconWithDib(30000, 60000)},
    };
    // Read after the table is built, since making the pictures raises the peak too.
    const long before = PeakResidentKiB();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Image image;
        std::string error;
        EXPECT_FALSE(image.Load(c.Format, c.Bytes, &error));
        // The wording matters: a refusal for damaged or missing data would not prove that the size
        // was checked.
        EXPECT_NE(error.find("too large"), std::string::npos) << error;
        EXPECT_TRUE(image.Empty());
    }
    // The largest of them, decoded, would take over 256 MiB.
    EXPECT_LT(PeakResidentKiB() - before, 64 * 1024);
}

} // namespace
