// Feeds arbitrary bytes to the picture header readers, then to the decoder
// as each of the three formats. Whatever the bytes, a picture that decodes
// is no larger than its header states, and never over the pixel limit.
#include "platform/Image.h"
#include "platform/ImageHeader.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (platform::Image::Format format :
         {platform::Image::Format::Png, platform::Image::Format::Bmp, platform::Image::Format::Ico}) {
        const auto stated = platform::Image::StatedSize(format, bytes);
        if (stated && (stated->Width <= 0 || stated->Height <= 0 || stated->Width > 0xFFFFFFFFLL ||
                       stated->Height > 0xFFFFFFFFLL))
            __builtin_trap();
        platform::Image image;
        if (!image.Load(format, bytes))
            continue;
        const int64_t pixels = int64_t{image.Width()} * image.Height();
        if (!stated || pixels > platform::kMaxPicturePixels || pixels > stated->Pixels() ||
            image.Rgba().size() != static_cast<size_t>(pixels) * 4)
            __builtin_trap();
    }
    return 0;
}
