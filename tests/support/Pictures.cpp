/*
 * Builds PNG, BMP and ICO files byte by byte in strings, from pixels held as 0xAARRGGBB with the
 * top row first. CheckPixels refuses a wrong size before any pixel is read, then headers and
 * samples are appended with the small helpers. PNG numbers are big-endian, BMP and ICO numbers
 * little-endian, so the two sets of helpers must not be mixed. Icons reuse the other parts:
 * MakePng for PNG images, AppendInfoHeader for bitmap ones. Bad input ends in
 * std::invalid_argument, and no partial file is returned.
 */
#include "tests/support/Pictures.h"

#include "book/LittleEndian.h"
#include "tools/pack/Pack.h"

#include <map>
#include <stdexcept>
#include <string_view>

namespace testsupport {
namespace {

void AppendInt32(std::string& out, int32_t value) {
    book::AppendLe32(out, static_cast<uint32_t>(value));
}

// The value passes through int32_t and back with its bits unchanged, so large unsigned values
// survive.
void AppendUint32(std::string& out, uint32_t value) {
    AppendInt32(out, static_cast<int32_t>(value));
}

// Highest byte first, as PNG stores its numbers: 13 becomes 00 00 00 0D.
void AppendBigEndian32(std::string& out, uint32_t v) {
    char b[4] = {static_cast<char>((v >> 24) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                 static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
    out.append(b, 4);
}

void AppendUint16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

} // namespace

// The sign is checked before the casts, since a negative int would turn into a huge size_t. Zero
// is allowed here and gives an empty vector, though the file makers refuse such a size.
std::vector<uint32_t> Fill(int width, int height, uint32_t argb) {
    if (width < 0 || height < 0)
        throw std::invalid_argument("negative picture size");
    return std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height), argb);
}

namespace {

// The product is taken in size_t, so large sizes do not overflow int. Passing this check is what
// lets the makers index y * width + x without further tests.
void CheckPixels(int width, int height, const std::vector<uint32_t>& pixels) {
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        throw std::invalid_argument("picture size does not match its pixels");
}

// The narrowing cast drops the higher bytes: 0x80FF4020 gives A 80, R FF, G 40 and B 20.
uint8_t A(uint32_t p) {
    return static_cast<uint8_t>(p >> 24);
}
uint8_t R(uint32_t p) {
    return static_cast<uint8_t>(p >> 16);
}
uint8_t G(uint32_t p) {
    return static_cast<uint8_t>(p >> 8);
}
uint8_t B(uint32_t p) {
    return static_cast<uint8_t>(p);
}

// The length counts the data alone, while the checksum covers type and data together, hence the
// joined body. An empty chunk such as IEND still has a length of 0, its type and a checksum.
void AppendChunk(std::string& png, const char type[4], std::string_view data) {
    AppendBigEndian32(png, static_cast<uint32_t>(data.size()));
    std::string body(type, 4);
    body.append(data);
    png.append(body);
    AppendBigEndian32(png, pack::Crc32(body));
}

} // namespace

std::string MakePng(int width, int height, const std::vector<uint32_t>& argb, const PngOptions& options) {
    CheckPixels(width, height, argb);
    const int type = options.ColorType;
    // Samples, and so bytes, per pixel. A palette picture has one, the index.
    int channels;
    switch (type) {
    case 0:
        channels = 1;
        break;
    case 2:
        channels = 3;
        break;
    case 3:
        channels = 1;
        break;
    case 4:
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    default:
        throw std::invalid_argument("PNG colour type must be 0, 2, 3, 4 or 6");
    }

    std::vector<uint32_t> palette;
    // Keyed by the whole pixel, alpha included, so two pixels of one colour with different alpha
    // get two entries. Indices follow first appearance.
    std::map<uint32_t, uint8_t> paletteIndex;
    if (type == 3) {
        for (uint32_t p : argb) {
            if (paletteIndex.count(p) != 0)
                continue;
            // Tested before adding, so the largest index is 255 and fits its byte.
            if (palette.size() == 256)
                throw std::invalid_argument("more than 256 colours for a palette PNG");
            paletteIndex[p] = static_cast<uint8_t>(palette.size());
            palette.push_back(p);
        }
    }

    std::string raw;
    // One filter byte leads each row: 3 x 2 pixels in RGBA take 2 * (1 + 12) = 26 bytes.
    raw.reserve(static_cast<size_t>(height) *
                (1 + static_cast<size_t>(width) * static_cast<size_t>(channels)));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // filter type None
        for (int x = 0; x < width; ++x) {
            uint32_t p = argb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            switch (type) {
            case 0:
                raw.push_back(static_cast<char>(G(p)));
                break;
            case 2:
                raw.push_back(static_cast<char>(R(p)));
                raw.push_back(static_cast<char>(G(p)));
                raw.push_back(static_cast<char>(B(p)));
                break;
            case 3:
                // Every pixel was entered in the map above, so this lookup never adds an entry.
                raw.push_back(static_cast<char>(paletteIndex[p]));
                break;
            case 4:
                raw.push_back(static_cast<char>(G(p)));
                raw.push_back(static_cast<char>(A(p)));
                break;
            default:
                raw.push_back(static_cast<char>(R(p)));
                raw.push_back(static_cast<char>(G(p)));
                raw.push_back(static_cast<char>(B(p)));
                raw.push_back(static_cast<char>(A(p)));
                break;
            }
        }
    }

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    AppendBigEndian32(ihdr, static_cast<uint32_t>(width));
    AppendBigEndian32(ihdr, static_cast<uint32_t>(height));
    ihdr.push_back(8);                       // bit depth
    ihdr.push_back(static_cast<char>(type)); // colour type
    ihdr.append(3, '\0');                    // compression, filter, interlace
    AppendChunk(png, "IHDR", ihdr);
    // PNG fixes the order of chunks: the palette comes before tRNS, and both before IDAT.
    if (type == 3) {
        std::string plte;
        for (uint32_t p : palette) {
            plte.push_back(static_cast<char>(R(p)));
            plte.push_back(static_cast<char>(G(p)));
            plte.push_back(static_cast<char>(B(p)));
        }
        AppendChunk(png, "PLTE", plte);
    }
    if (options.Trns) {
        std::string trns;
        const uint32_t key = options.TrnsKey;
        if (type == 3) {
            // One alpha byte per entry, in the order of PLTE, since the two are matched by
            // position.
            for (uint32_t p : palette)
                trns.push_back(static_cast<char>(A(p)));
        } else if (type == 0) {
            trns.push_back(0); // 16-bit big-endian grey sample
            trns.push_back(static_cast<char>(G(key)));
        } else if (type == 2) {
            // The key is written as three 16-bit samples even at 8 bits a sample, so each gets a
            // zero high byte: 0xFF8000 becomes 00 FF 00 80 00 00.
            for (uint8_t c : {R(key), G(key), B(key)}) {
                trns.push_back(0);
                trns.push_back(static_cast<char>(c));
            }
        } else {
            throw std::invalid_argument("tRNS is not allowed with an alpha channel");
        }
        AppendChunk(png, "tRNS", trns);
    }
    AppendChunk(png, "IDAT", pack::Deflate(raw));
    AppendChunk(png, "IEND", {});
    return png;
}

namespace {

// The 40-byte header shared by bitmap files and icon images. A positive height means that rows run
// from the bottom up, so callers must write them in that order.
void AppendInfoHeader(std::string& out, int width, int height, uint16_t bits, uint32_t imageSize) {
    AppendUint32(out, 40);
    AppendInt32(out, width);
    AppendInt32(out, height);
    AppendUint16(out, 1); // planes
    AppendUint16(out, bits);
    AppendUint32(out, 0); // BI_RGB
    AppendUint32(out, imageSize);
    // The unit is pixels per metre: 72 / 0.0254 is about 2835.
    AppendInt32(out, 2835); // 72 dpi
    AppendInt32(out, 2835);
    AppendUint32(out, 0);
    AppendUint32(out, 0);
}

} // namespace

std::string MakeBmp(int width, int height, const std::vector<uint32_t>& rgb) {
    CheckPixels(width, height, rgb);
    // Rows are padded to a multiple of 4 bytes: a width of 2 needs 6 bytes and takes 8, a width of
    // 4 needs 12 and takes 12.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    const size_t imageSize = stride * static_cast<size_t>(height);
    std::string bmp = "BM";
    AppendUint32(bmp, static_cast<uint32_t>(14 + 40 + imageSize));
    AppendUint32(bmp, 0);
    // Where the pixels start: after the 14-byte file header and the 40-byte info header, as there
    // is no colour table.
    AppendUint32(bmp, 14 + 40);
    AppendInfoHeader(bmp, width, height, 24, static_cast<uint32_t>(imageSize));
    for (int y = height - 1; y >= 0; --y) {
        size_t rowStart = bmp.size();
        for (int x = 0; x < width; ++x) {
            uint32_t p = rgb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            bmp.push_back(static_cast<char>(B(p)));
            bmp.push_back(static_cast<char>(G(p)));
            bmp.push_back(static_cast<char>(R(p)));
        }
        bmp.append(stride - (bmp.size() - rowStart), '\0');
    }
    return bmp;
}

// Works in two passes: all images are encoded first, because the directory at the front needs
// their sizes and offsets.
std::string MakeIco(const std::vector<IcoEntry>& images) {
    std::vector<std::string> data;
    for (const IcoEntry& e : images) {
        CheckPixels(e.Width, e.Height, e.Argb);
        if (e.Width > 256 || e.Height > 256)
            throw std::invalid_argument("icon images are at most 256 pixels wide and high");
        if (e.Kind == IcoImage::Png) {
            data.push_back(MakePng(e.Width, e.Height, e.Argb));
            continue;
        }
        // An icon's DIB: the header gives twice the height (colour rows, then
        // the AND mask), both bottom-up.
        const size_t maskStride = ((static_cast<size_t>(e.Width) + 31) / 32) * 4;
        // Rows of 4-byte pixels need no padding. The mask has one bit a pixel in rows padded to 4
        // bytes, so a 16 x 16 image has 1024 bytes of colour and 64 of mask.
        const size_t colourSize = static_cast<size_t>(e.Width) * static_cast<size_t>(e.Height) * 4;
        std::string dib;
        AppendInfoHeader(dib, e.Width, e.Height * 2, 32,
                         static_cast<uint32_t>(colourSize + maskStride * static_cast<size_t>(e.Height)));
        for (int y = e.Height - 1; y >= 0; --y)
            for (int x = 0; x < e.Width; ++x) {
                uint32_t p =
                    e.Argb[static_cast<size_t>(y) * static_cast<size_t>(e.Width) + static_cast<size_t>(x)];
                dib.push_back(static_cast<char>(B(p)));
                dib.push_back(static_cast<char>(G(p)));
                dib.push_back(static_cast<char>(R(p)));
                dib.push_back(static_cast<char>(A(p)));
            }
        for (int y = e.Height - 1; y >= 0; --y) {
            std::string row(maskStride, '\0');
            for (int x = 0; x < e.Width; ++x) {
                uint32_t p =
                    e.Argb[static_cast<size_t>(y) * static_cast<size_t>(e.Width) + static_cast<size_t>(x)];
                // A set bit marks a transparent pixel; only alpha 0 sets it, not partial alpha.
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
                if (A(p) == 0)
                    row[static_cast<size_t>(x) / 8] |= static_cast<char>(0x80 >> (x % 8));
            }
            dib.append(row);
        }
        data.push_back(std::move(dib));
    }

    std::string ico;
    AppendUint16(ico, 0); // reserved
    AppendUint16(ico, 1); // icon
    AppendUint16(ico, static_cast<uint16_t>(images.size()));
    // The first image follows the 6-byte header and 16 bytes per entry. With two images it starts
    // at 38; if it is 1128 bytes long, the second starts at 1166.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        // The size field is one byte, so 256 is written as 0.
        ico.push_back(static_cast<char>(images[i].Width == 256 ? 0 : images[i].Width));
        ico.push_back(static_cast<char>(images[i].Height == 256 ? 0 : images[i].Height));
        ico.push_back(0); // colour count
        ico.push_back(0); // reserved
        AppendUint16(ico, 1);
        AppendUint16(ico, 32);
        AppendUint32(ico, static_cast<uint32_t>(data[i].size()));
        AppendUint32(ico, offset);
        offset += static_cast<uint32_t>(data[i].size());
    }
    // Must keep the order of the directory, whose offsets were summed in it.
    for (const std::string& d : data)
        ico.append(d);
    return ico;
}

std::string MakeIco(int width, int height, const std::vector<uint32_t>& argb, IcoImage kind) {
    return MakeIco({IcoEntry{width, height, argb, kind}});
}

} // namespace testsupport
