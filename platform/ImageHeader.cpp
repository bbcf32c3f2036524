#include "platform/ImageHeader.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

uint32_t Be32(std::string_view d, size_t at) {
    return uint32_t{static_cast<unsigned char>(d[at])} << 24 |
           uint32_t{static_cast<unsigned char>(d[at + 1])} << 16 |
           uint32_t{static_cast<unsigned char>(d[at + 2])} << 8 |
           uint32_t{static_cast<unsigned char>(d[at + 3])};
}

uint32_t Le32(std::string_view d, size_t at) {
    return uint32_t{static_cast<unsigned char>(d[at])} |
           uint32_t{static_cast<unsigned char>(d[at + 1])} << 8 |
           uint32_t{static_cast<unsigned char>(d[at + 2])} << 16 |
           uint32_t{static_cast<unsigned char>(d[at + 3])} << 24;
}

uint32_t Le16(std::string_view d, size_t at) {
    return uint32_t{static_cast<unsigned char>(d[at])} | uint32_t{static_cast<unsigned char>(d[at + 1])} << 8;
}

bool IsPng(std::string_view data) {
    return data.size() >= 8 && std::memcmp(data.data(), kPngSignature, 8) == 0;
}

// Width and height of a bitmap's own header (the part after the file
// header), the height as stored.
std::optional<PictureSize> DibSize(std::string_view dib) {
    if (dib.size() < 4)
        return std::nullopt;
    const uint32_t headerSize = Le32(dib, 0);
    int64_t width = 0, height = 0;
    if (headerSize == 12) {
        if (dib.size() < 12)
            return std::nullopt;
        width = Le16(dib, 4);
        height = Le16(dib, 6);
    } else if (headerSize >= 16 && headerSize <= 124) {
        if (dib.size() < headerSize)
            return std::nullopt;
        width = static_cast<int32_t>(Le32(dib, 4));
        height = static_cast<int32_t>(Le32(dib, 8));
        height = height < 0 ? -height : height;
        // The decoders take room for the stated palette before reading it;
        // no palette has more than 256 colours.
        if (headerSize >= 36 && Le32(dib, 32) > 256)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return PictureSize{width, height, false};
}

} // namespace

std::optional<PictureSize> PngHeaderSize(std::string_view data) {
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, bit depth,
    // colour type.
    if (data.size() < 26 || !IsPng(data) || Be32(data, 8) != 13 || data.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    const uint32_t width = Be32(data, 16), height = Be32(data, 20);
    // Zero, or past 2^31 - 1, is no PNG size.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return std::nullopt;
    const unsigned char colourType = static_cast<unsigned char>(data[25]);
    return PictureSize{width, height, colourType == 4 || colourType == 6};
}

std::optional<PictureSize> BmpHeaderSize(std::string_view data) {
    if (data.size() < 14 || data[0] != 'B' || data[1] != 'M')
        return std::nullopt;
    // The decoder holds everything up to the rows in memory before it
    // reads them: rows that start past the end are no picture.
    if (Le32(data, 10) > data.size())
        return std::nullopt;
    return DibSize(data.substr(14));
}

std::optional<PictureSize> IconDibHeaderSize(std::string_view data) {
    std::optional<PictureSize> size = DibSize(data);
    if (!size)
        return std::nullopt;
    // Colour rows and mask rows; an odd count leaves a row of one of them.
    size->Height = std::max<int64_t>(1, size->Height / 2);
    size->Alpha = true; // icons are decoded with an alpha channel
    return size;
}

std::optional<PictureSize> IcoHeaderSize(std::string_view data) {
    if (data.size() < 6 || Le16(data, 0) != 0 || Le16(data, 2) != 1)
        return std::nullopt;
    const size_t count = Le16(data, 4);
    if (count == 0 || 6 + count * 16 > data.size())
        return std::nullopt;
    std::optional<PictureSize> largest;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = 6 + i * 16;
        const uint32_t size = Le32(data, entry + 8), offset = Le32(data, entry + 12);
        if (offset > data.size() || size > data.size() - offset)
            return std::nullopt;
        const std::string_view image = data.substr(offset, size);
        const std::optional<PictureSize> found =
            IsPng(image) ? PngHeaderSize(image) : IconDibHeaderSize(image);
        if (!found)
            return std::nullopt;
        if (!largest || found->Pixels() > largest->Pixels())
            largest = found;
    }
    return largest;
}

} // namespace platform
