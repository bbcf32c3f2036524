#pragma once

// The size a picture states in its header, read without decoding anything,
// so that a picture too large for the reader is refused before the decoder
// takes a byte of pixel memory for it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// Pictures with more pixels than this are refused (8192 x 8192).
inline constexpr int64_t kMaxPicturePixels = int64_t{1} << 26;

struct PictureSize {
    int64_t Width = 0;
    int64_t Height = 0;
    // The decoder's pixels come with an alpha channel (4 bytes a pixel);
    // otherwise they take 3 and are widened to 4 after decoding.
    bool Alpha = false;

    int64_t Pixels() const { return Width * Height; }
    bool operator==(const PictureSize&) const = default;
};

// A PNG: the signature, then IHDR as the first chunk.
std::optional<PictureSize> PngHeaderSize(std::string_view data);
// A Windows bitmap file: the file header, then a core (12-byte) or an info
// header of 16 to 124 bytes. A negative height (top-down rows) counts by
// its magnitude.
std::optional<PictureSize> BmpHeaderSize(std::string_view data);
// A bitmap without its file header, as an icon holds one: its height counts
// the colour rows and the mask rows, so the picture is half as high.
std::optional<PictureSize> IconDibHeaderSize(std::string_view data);
// A Windows icon (type 1): the largest of the pictures its directory names,
// each by its own header (PNG or bitmap); nothing when any entry points
// outside the data or has a header that cannot be read.
std::optional<PictureSize> IcoHeaderSize(std::string_view data);

} // namespace platform
