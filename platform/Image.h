#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A decoded picture held without any display connection: straight (not
// premultiplied) RGBA rows, 4 bytes a pixel, no padding. The encoded bytes
// are kept as well, because some readers need what the decoder hides (the
// PNG colour type, the icon's other sizes).
class Image {
public:
    enum class Format { Png, Bmp, Ico };

    Image() = default;

    // Decodes data of the given format. On failure the image stays empty and
    // the error text says why.
    bool Load(Format format, std::string_view data, std::string* error = nullptr);
    void Clear();

    bool Empty() const { return width_ == 0 || height_ == 0; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<uint8_t>& Rgba() const { return rgba_; }
    const std::string& Encoded() const { return encoded_; }
    Format EncodedFormat() const { return format_; }
    uint32_t PixelAt(int x, int y) const; // 0xAARRGGBB

    // The colour type byte of a PNG's IHDR chunk, or -1 when the encoded
    // bytes are not a PNG. Only types 4 and 6 carry an alpha channel.
    int PngColorType() const;

private:
    int width_ = 0;
    int height_ = 0;
    Format format_ = Format::Png;
    std::vector<uint8_t> rgba_;
    std::string encoded_;
};

} // namespace platform
