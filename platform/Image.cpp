#include "platform/Image.h"

#include "platform/ImageHeader.h"

#include <cstring>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <optional>

namespace platform {
namespace {

// The headers are read first, so the decoder only ever meets a size that
// was allowed; a decoder that reads another size than the header states is
// refused once it is done.
struct LoaderState {
    PictureSize allowed;
    bool otherSize = false;
};

void OnSizePrepared(GdkPixbufLoader*, int width, int height, gpointer data) {
    auto* state = static_cast<LoaderState*>(data);
    if (width <= 0 || height <= 0 || int64_t{width} * height > state->allowed.Pixels())
        state->otherSize = true;
}

const char* LoaderType(Image::Format format) {
    switch (format) {
    case Image::Format::Png:
        return "png";
    case Image::Format::Bmp:
        return "bmp";
    case Image::Format::Ico:
        return "ico";
    }
    return "png";
}

uint32_t Le32(std::string_view d, size_t at) {
    return uint32_t{static_cast<unsigned char>(d[at])} |
           uint32_t{static_cast<unsigned char>(d[at + 1])} << 8 |
           uint32_t{static_cast<unsigned char>(d[at + 2])} << 16 |
           uint32_t{static_cast<unsigned char>(d[at + 3])} << 24;
}

// The pixbuf loader reads an icon's BMP images but not the PNG images that
// icons of large sizes hold. Returns the largest PNG image of a well-formed
// icon directory, if there is one.
std::optional<std::string_view> LargestPngInIcon(std::string_view d) {
    if (d.size() < 6 || d[0] != 0 || d[1] != 0 || d[2] != 1 || d[3] != 0)
        return std::nullopt;
    const size_t count = static_cast<unsigned char>(d[4]) | static_cast<unsigned char>(d[5]) << 8;
    if (count == 0 || 6 + count * 16 > d.size())
        return std::nullopt;
    std::optional<std::string_view> best;
    int bestArea = -1;
    for (size_t i = 0; i < count; ++i) {
        const size_t e = 6 + i * 16;
        const int w = static_cast<unsigned char>(d[e]) == 0 ? 256 : static_cast<unsigned char>(d[e]);
        const int h = static_cast<unsigned char>(d[e + 1]) == 0 ? 256 : static_cast<unsigned char>(d[e + 1]);
        const uint32_t size = Le32(d, e + 8), offset = Le32(d, e + 12);
        if (offset > d.size() || size > d.size() - offset || size < 8)
            return std::nullopt;
        std::string_view image = d.substr(offset, size);
        if (image.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) && w * h > bestArea) {
            best = image;
            bestArea = w * h;
        }
    }
    return best;
}

std::optional<PictureSize> HeaderSize(Image::Format format, std::string_view data) {
    switch (format) {
    case Image::Format::Png:
        return PngHeaderSize(data);
    case Image::Format::Bmp:
        return BmpHeaderSize(data);
    case Image::Format::Ico:
        return IcoHeaderSize(data);
    }
    return std::nullopt;
}

// The encoded bytes worth keeping: an icon whole (its other sizes), of the
// others the header, which is all that is read from them later; a book's
// picture stream may be far longer than its picture.
constexpr size_t kKeptHeaderBytes = 128;

} // namespace

std::optional<PictureSize> Image::StatedSize(Format format, std::string_view data) {
    return HeaderSize(format, data);
}

void Image::Clear() {
    width_ = height_ = 0;
    pixels_.reset();
    pixelBytes_ = 0;
    encoded_.clear();
}

bool Image::Load(Format format, std::string_view data, std::string* error) {
    Clear();
    auto fail = [&](const std::string& why) {
        Clear();
        if (error != nullptr)
            *error = why;
        return false;
    };
    if (data.empty())
        return fail("empty picture");
    const std::optional<PictureSize> stated = HeaderSize(format, data);
    if (!stated)
        return fail("picture header cannot be read");
    if (stated->Pixels() > kMaxPicturePixels)
        return fail("picture too large: " + std::to_string(stated->Width) + " x " +
                    std::to_string(stated->Height) + " pixels");
    if (format == Format::Ico) {
        if (auto png = LargestPngInIcon(data)) {
            std::string icon(data);
            if (!Load(Format::Png, *png, error))
                return false;
            format_ = Format::Ico;
            encoded_ = std::move(icon);
            return true;
        }
    }

    GError* gerror = nullptr;
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type(LoaderType(format), &gerror);
    if (loader == nullptr) {
        std::string why = gerror != nullptr ? gerror->message : "no image loader";
        g_clear_error(&gerror);
        return fail(why);
    }
    LoaderState state{*stated};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &state);
    bool ok =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.data()), data.size(), &gerror);
    // close must run even after a failed write, or the loader complains on release.
    bool closed = gdk_pixbuf_loader_close(loader, ok ? &gerror : nullptr);
    ok = ok && closed;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::string why;
    if (gerror != nullptr)
        why = gerror->message;
    g_clear_error(&gerror);

    if (state.otherSize)
        return fail("picture decodes to another size than its header states");
    if (pixbuf == nullptr)
        return fail(why.empty() ? "picture cannot be decoded" : why);

    const int w = gdk_pixbuf_get_width(pixbuf);
    const int h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    pixelBytes_ = static_cast<size_t>(w) * h * 4;
    if (alpha && channels == 4 && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && stride == w * 4) {
        // The decoder's rows are ours already: kept as they are, so a large
        // picture is in memory once, not twice.
        g_object_ref(pixbuf);
        pixels_ =
            std::shared_ptr<const uint8_t>(pixels, [pixbuf](const uint8_t*) { g_object_unref(pixbuf); });
    } else {
        auto rgba = std::make_unique_for_overwrite<uint8_t[]>(pixelBytes_);
        for (int y = 0; y < h; ++y) {
            const guchar* row = pixels + static_cast<size_t>(y) * stride;
            uint8_t* out = rgba.get() + static_cast<size_t>(y) * w * 4;
            for (int x = 0; x < w; ++x) {
                const guchar* p = row + static_cast<size_t>(x) * channels;
                out[x * 4 + 0] = p[0];
                out[x * 4 + 1] = p[1];
                out[x * 4 + 2] = p[2];
                out[x * 4 + 3] = alpha ? p[3] : 255;
            }
        }
        pixels_ = std::shared_ptr<const uint8_t>(rgba.release(), std::default_delete<uint8_t[]>());
    }
    width_ = w;
    height_ = h;
    format_ = format;
    encoded_.assign(format == Format::Ico ? data : data.substr(0, kKeptHeaderBytes));
    return true;
}

uint32_t Image::PixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    const uint8_t* p = pixels_.get() + (static_cast<size_t>(y) * width_ + x) * 4;
    return (uint32_t{p[3]} << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

int Image::PngColorType() const {
    // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4),
    // bit depth (1), then the colour type.
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (encoded_.size() < 26 || std::memcmp(encoded_.data(), kSignature, 8) != 0 ||
        encoded_.compare(12, 4, "IHDR") != 0)
        return -1;
    return static_cast<unsigned char>(encoded_[25]);
}

} // namespace platform
