#pragma once

// Pictures too large to build pixel by pixel in memory: complete PNG files
// of one colour (transparent black), whose rows are streamed through zlib,
// so a test can hand a decoder a real picture of any size.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <zlib.h>

namespace testsupport {

inline void AppendBe32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

inline void AppendPngChunk(std::string& png, const char type[4], std::string_view data) {
    AppendBe32(png, static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png.append(type, 4);
    png.append(data);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc =
        crc32(crc, reinterpret_cast<const Bytef*>(png.data() + start), static_cast<uInt>(png.size() - start));
    AppendBe32(png, static_cast<uint32_t>(crc));
}

// Deflates rows of zero bytes (filter byte and samples), rows times.
inline std::string DeflateZeroRows(size_t rowBytes, uint32_t rows) {
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK)
        throw std::runtime_error("deflateInit");
    const std::string row(rowBytes, '\0');
    std::string out;
    char buffer[1 << 16];
    for (uint32_t y = 0; y <= rows; ++y) {
        const bool last = y == rows;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// A PNG of width x height pixels, 8-bit RGBA (colour type 6) or RGB (2).
// With rows below height, the image data stops after that many rows, as a
// picture cut short does.
inline std::string SolidPng(uint32_t width, uint32_t height, int colourType = 6, uint32_t rows = UINT32_MAX) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    AppendBe32(ihdr, width);
    AppendBe32(ihdr, height);
    ihdr += static_cast<char>(8);
    ihdr += static_cast<char>(colourType);
    ihdr.append(3, '\0'); // deflate, adaptive filters, no interlace
    AppendPngChunk(png, "IHDR", ihdr);
    const size_t channels = colourType == 6 ? 4 : 3;
    AppendPngChunk(png, "IDAT", DeflateZeroRows(1 + width * channels, rows < height ? rows : height));
    AppendPngChunk(png, "IEND", {});
    return png;
}

} // namespace testsupport
