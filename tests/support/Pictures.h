#pragma once

// Pictures for test fixtures, built in code: pixels of one colour, and real
// PNG, BMP and ICO files of given pixels.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// width * height pixels of one colour, 0xAARRGGBB.
std::vector<uint32_t> Fill(int width, int height, uint32_t argb);

struct PngOptions {
    // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA; 8 bits a sample.
    // Grey samples take the pixel's green channel.
    int ColorType = 6;
    // Writes a tRNS chunk: for type 3 the alpha of every palette entry, for
    // types 0 and 2 the colour key below (0xRRGGBB; grey uses its green).
    bool Trns = false;
    uint32_t TrnsKey = 0;
};
// A real PNG of the pixels (row by row, top first, 0xAARRGGBB). Type 3
// builds its palette from the distinct colours (at most 256, or throws
// std::invalid_argument). Throws std::invalid_argument on a size mismatch.
std::string MakePng(int width, int height, const std::vector<uint32_t>& argb, const PngOptions& options = {});

// A 24-bit Windows bitmap file of the pixels (top row first, 0x00RRGGBB;
// the alpha byte is ignored).
std::string MakeBmp(int width, int height, const std::vector<uint32_t>& rgb);

enum class IcoImage { Png, Bmp };
struct IcoEntry {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Argb;
    IcoImage Kind = IcoImage::Png; // Bmp: a 32-bit DIB with its AND mask
};
// A Windows icon file (type 1) holding the given images.
std::string MakeIco(const std::vector<IcoEntry>& images);
std::string MakeIco(int width, int height, const std::vector<uint32_t>& argb, IcoImage kind = IcoImage::Png);

} // namespace testsupport
