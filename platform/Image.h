#pragma once

#include "platform/ImageHeader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// A decoded picture held without any display connection: straight (not
// premultiplied) RGBA rows, 4 bytes a pixel, no padding. Copies share the
// pixels, which never change. Some of the encoded bytes are kept as well,
// because some readers need what the decoder hides: an icon's whole file
// (its other sizes), of a PNG or a bitmap its header (the colour type, the
// bit count).
class Image {
public:
    enum class Format { Png, Bmp, Ico };

    Image() = default;

    // Decodes data of the given format. A picture of more than
    // kMaxPicturePixels by its header is refused before it is decoded. On
    // failure the image stays empty and the error text says why.
    bool Load(Format format, std::string_view data, std::string* error = nullptr);
    // The size the picture's header states (see ImageHeader.h).
    static std::optional<PictureSize> StatedSize(Format format, std::string_view data);
    void Clear();

    bool Empty() const { return width_ == 0 || height_ == 0; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    std::span<const uint8_t> Rgba() const { return {pixels_.get(), pixelBytes_}; }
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
    std::shared_ptr<const uint8_t> pixels_;
    size_t pixelBytes_ = 0;
    std::string encoded_;
};

} // namespace platform
