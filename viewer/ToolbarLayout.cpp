#include "viewer/ToolbarLayout.h"

#include "book/Book.h"
#include "book/CommandNames.h"
#include "platform/Image.h"
#include "platform/Translation.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace viewer {

namespace {

// The window system keeps sizes in 16 bits.
int Size(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, 0, 32767));
}

} // namespace

TToolbarMetrics ToolbarMetrics(uint8_t position, bool flat, int32_t buttonWidth, int32_t buttonHeight) {
    TToolbarMetrics m;
    m.Flat = flat;
    // The button is one pixel wider than the book says, but exactly as high.
    m.ButtonWidth = Size(int64_t{buttonWidth} + 1);
    m.ButtonHeight = Size(buttonHeight);
    switch (position) {
    case 0:
    case 3:
        m.Dock = position == 0 ? TDock::Top : TDock::Bottom;
        m.Across = Size(int64_t{buttonHeight} + 8);
        m.Indent = flat ? 1 : 4;
        m.BorderWidth = flat ? 2 : 1;
        break;
    case 1:
    case 2:
        m.Dock = position == 1 ? TDock::Left : TDock::Right;
        m.Across = Size(int64_t{buttonWidth} + 10);
        m.Indent = flat ? 1 : (position == 1 ? 2 : 4);
        m.BorderWidth = flat ? 2 : 1;
        break;
    default:
        m.Dock = TDock::Top;
        m.Across = 26;
        break;
    }
    return m;
}

bool IsCommandCode(unsigned code) {
    return !book::CommandName(code).empty();
}

std::string_view CommandDescription(unsigned code) {
    switch (code) {
    case book::cmdBack:
        return platform::Tr("Go back to the page shown before");
    case book::cmdForward:
        return platform::Tr("Go forward to the page shown after this one");
    case book::cmdStop:
        return platform::Tr("Stop loading the page");
    case book::cmdRefresh:
        return platform::Tr("Load the page again");
    case book::cmdHome:
        return platform::Tr("Show the book's start page");
    case book::cmdFind:
        return platform::Tr("Find text in the page");
    case book::cmdPrint:
        return platform::Tr("Print the page");
    case book::cmdAbout:
        return platform::Tr("Show the title, author and maker of the book");
    case book::cmdClose:
        return platform::Tr("Close the book");
    case book::cmdSearch:
        return platform::Tr("Search the whole book");
    case book::cmdBookmarks:
        return platform::Tr("List the bookmarks of the book");
    default:
        return {};
    }
}

std::string CommandLabel(unsigned code) {
    switch (code) {
    case book::cmdBack:
        return platform::Tr("Back");
    case book::cmdForward:
        return platform::Tr("Forward");
    case book::cmdStop:
        return platform::Tr("Stop");
    case book::cmdRefresh:
        return platform::Tr("Refresh");
    case book::cmdHome:
        return platform::Tr("Home");
    case book::cmdFind:
        return platform::Tr("Find");
    case book::cmdPrint:
        return platform::Tr("Print");
    case book::cmdAbout:
        return platform::Tr("About");
    case book::cmdClose:
        return platform::Tr("Close");
    case book::cmdSearch:
        return platform::Tr("Search");
    default:
        return std::string(book::CommandName(code));
    }
}

std::optional<size_t> StepFocus(const std::vector<bool>& canFocus, size_t current, TFocusStep step) {
    const size_t n = canFocus.size();
    if (step == TFocusStep::None || std::find(canFocus.begin(), canFocus.end(), true) == canFocus.end())
        return std::nullopt;
    size_t i = 0;
    switch (step) {
    case TFocusStep::First:
        i = 0;
        break;
    case TFocusStep::Last:
        i = n - 1;
        break;
    case TFocusStep::Next:
        i = current >= n ? 0 : (current + 1) % n;
        break;
    case TFocusStep::Previous:
    default:
        i = current >= n || current == 0 ? n - 1 : current - 1;
        break;
    }
    // From there on in the step's direction to the first that can take it.
    const bool forward = step == TFocusStep::Next || step == TFocusStep::First;
    for (size_t tries = 0; tries < n; ++tries) {
        if (canFocus[i])
            return i;
        i = forward ? (i + 1) % n : (i + n - 1) % n;
    }
    return std::nullopt;
}

std::vector<size_t> ToolbarEntries(const book::TBookSettings& book) {
    std::vector<size_t> shown;
    const bool noPrint = book.DisableContextMenu || book.DisablePrint;
    for (size_t i = 0; i < book.ToolbarButtons.size() && shown.size() < kMaxButtons; ++i) {
        const unsigned kind = book.ToolbarButtons[i]->Kind;
        if (!IsCommandCode(kind) || (kind == book::cmdPrint && noPrint))
            continue;
        shown.push_back(i);
    }
    return shown;
}

uint32_t TPicture::PixelAt(int x, int y) const {
    const uint8_t* p = Rgba.data() + (static_cast<size_t>(y) * Width + x) * 4;
    return uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

namespace {

// The bits a pixel of a Windows bitmap file, or 0 when it is none.
int BmpBitCount(const std::string& file) {
    if (file.size() < 30 || file[0] != 'B' || file[1] != 'M')
        return 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(file[i]); };
    const uint32_t headerSize = byte(14) | byte(15) << 8 | byte(16) << 16 | uint32_t{byte(17)} << 24;
    if (headerSize == 12) // the old core header keeps its bit count at 24
        return file.size() >= 26 ? byte(24) | byte(25) << 8 : 0;
    return byte(28) | byte(29) << 8;
}

// For each destination column (or row), the source pixels it covers and how
// much of each, so that shrinking averages and stretching blends neighbours.
struct Tap {
    int Source;
    double Weight;
};
std::vector<std::vector<Tap>> Coverage(int from, int to) {
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(to));
    const double step = static_cast<double>(from) / to;
    for (int d = 0; d < to; ++d) {
        const double lo = d * step, hi = (d + 1) * step;
        for (int s = static_cast<int>(std::floor(lo)); s < std::min(from, static_cast<int>(std::ceil(hi)));
             ++s) {
            const double w = std::min<double>(hi, s + 1) - std::max<double>(lo, s);
            if (w > 1e-9)
                taps[static_cast<size_t>(d)].push_back({s, w / step});
        }
    }
    return taps;
}

} // namespace

uint32_t TransparentColor(const platform::Image& bitmap) {
    if (bitmap.EncodedFormat() == platform::Image::Format::Bmp && BmpBitCount(bitmap.Encoded()) == 1)
        return 0xFFFFFF;
    if (bitmap.Empty())
        return 0;
    return bitmap.PixelAt(0, bitmap.Height() - 1) & 0xFFFFFF;
}

std::optional<TPicture> FitBitmap(const platform::Image& bitmap, int width, int height) {
    if (bitmap.Empty() || width <= 0 || height <= 0)
        return std::nullopt;
    const int sw = bitmap.Width(), sh = bitmap.Height();
    const uint32_t key = TransparentColor(bitmap);
    const uint8_t* src = bitmap.Rgba().data();

    // The key colour is cut out before scaling, and colours are averaged
    // weighted by their opacity, so no fringe of the key colour is left
    // around the picture.
    const auto xs = Coverage(sw, width), ys = Coverage(sh, height);
    TPicture out;
    out.Width = width;
    out.Height = height;
    out.Rgba.resize(static_cast<size_t>(width) * height * 4);
    for (int dy = 0; dy < height; ++dy) {
        for (int dx = 0; dx < width; ++dx) {
            std::array<double, 4> sum{};
            for (const Tap& ty : ys[static_cast<size_t>(dy)]) {
                for (const Tap& tx : xs[static_cast<size_t>(dx)]) {
                    const uint8_t* p = src + (static_cast<size_t>(ty.Source) * sw + tx.Source) * 4;
                    const uint32_t rgb = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
                    if (rgb == key)
                        continue;
                    const double w = tx.Weight * ty.Weight;
                    sum[0] += p[0] * w;
                    sum[1] += p[1] * w;
                    sum[2] += p[2] * w;
                    sum[3] += w;
                }
            }
            uint8_t* q = out.Rgba.data() + (static_cast<size_t>(dy) * width + dx) * 4;
            const int alpha = static_cast<int>(std::lround(std::min(sum[3], 1.0) * 255));
            if (alpha == 0)
                continue; // stays transparent black
            for (int c = 0; c < 3; ++c)
                q[c] = static_cast<uint8_t>(
                    std::clamp<long>(std::lround(sum[static_cast<size_t>(c)] / sum[3]), 0, 255));
            q[3] = static_cast<uint8_t>(alpha);
        }
    }
    return out;
}

TRgb SystemColor(unsigned index) {
    // The classic desktop scheme, by COLOR_ index.
    static constexpr std::array<uint32_t, 31> kColors = {
        0xD4D0C8, // 0 scroll bar
        0x3A6EA5, // 1 desktop background
        0x0A246A, // 2 active caption
        0x808080, // 3 inactive caption
        0xD4D0C8, // 4 menu
        0xFFFFFF, // 5 window
        0x000000, // 6 window frame
        0x000000, // 7 menu text
        0x000000, // 8 window text
        0xFFFFFF, // 9 caption text
        0xD4D0C8, // 10 active border
        0xD4D0C8, // 11 inactive border
        0x808080, // 12 application workspace
        0x0A246A, // 13 highlight
        0xFFFFFF, // 14 highlight text
        0xD4D0C8, // 15 button face
        0x808080, // 16 button shadow
        0x808080, // 17 grey text
        0x000000, // 18 button text
        0xD4D0C8, // 19 inactive caption text
        0xFFFFFF, // 20 button highlight
        0x404040, // 21 3D dark shadow
        0xD4D0C8, // 22 3D light
        0x000000, // 23 tooltip text
        0xFFFFE1, // 24 tooltip background
        0x000000, // 25 (unused)
        0x0000FF, // 26 hot-tracked item
        0xA6CAF0, // 27 active caption gradient
        0xC0C0C0, // 28 inactive caption gradient
        0x316AC5, // 29 menu highlight
        0xD4D0C8, // 30 menu bar
    };
    if (index >= kColors.size())
        return {};
    const uint32_t c = kColors[index];
    return {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
}

TRgb ColorToRgb(int32_t color) {
    const auto value = static_cast<uint32_t>(color);
    // Every negative value names a system colour by its low byte; the other
    // high bytes (palette-relative forms) draw as the plain colour.
    if (color < 0)
        return SystemColor(value & 0xFF);
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16)};
}

bool FollowsTheme(int32_t color) {
    if (color >= 0)
        return false;
    switch (static_cast<uint32_t>(color) & 0xFF) {
    case 0:  // scroll bar
    case 4:  // menu
    case 10: // active border
    case 11: // inactive border
    case 15: // button face
    case 22: // 3D light
    case 30: // menu bar
        return true;
    default:
        return false;
    }
}

int ThemeIconSize(int buttonWidth, int buttonHeight) {
    const int room = std::min(buttonWidth, buttonHeight);
    if (room >= 40)
        return 24;
    if (room >= 22)
        return 16;
    return std::max(room - 4, 8);
}

} // namespace viewer
