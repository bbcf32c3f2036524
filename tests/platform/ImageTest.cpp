#include "platform/Image.h"

#include <gtest/gtest.h>

namespace {

// A 2 x 1 BMP: 24-bit, bottom-up, rows padded to 4 bytes.
std::string TinyBmp() {
    std::string b = "BM";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](uint16_t v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8);
    };
    u32(14 + 40 + 8);
    u32(0);
    u32(14 + 40);
    u32(40);
    u32(2);
    u32(1);
    u16(1);
    u16(24);
    u32(0);
    u32(8);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    b += std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00", 8); // red, green (BGR), padding
    return b;
}

TEST(Image, DecodesAndRefuses) {
    platform::Image image;
    ASSERT_TRUE(image.Load(platform::Image::Format::Bmp, TinyBmp()));
    EXPECT_EQ(image.Width(), 2);
    EXPECT_EQ(image.Height(), 1);
    EXPECT_EQ(image.PixelAt(0, 0), 0xFFFF0000u);
    EXPECT_EQ(image.PixelAt(1, 0), 0xFF00FF00u);
    EXPECT_EQ(image.PngColorType(), -1);

    std::string error;
    for (const std::string& bad : {std::string(), std::string("not a picture"), TinyBmp().substr(0, 20)}) {
        EXPECT_FALSE(image.Load(platform::Image::Format::Png, bad, &error));
        EXPECT_TRUE(image.Empty());
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
