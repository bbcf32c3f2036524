#include "viewer/SkinRegion.h"

#include "book/Book.h"
#include "book/CommandNames.h"
#include "platform/Image.h"
#include "viewer/ToolbarLayout.h"

#include <algorithm>

namespace viewer {

namespace {

struct Span {
    int Left;
    int Right;
    bool operator==(const Span&) const = default;
};

// The row's spans inside the window: the window's width less the skin's
// holes in that row, with the browser's columns added when the row crosses
// the browser.
void RowSpans(const uint8_t* alpha, int skinWidth, int windowWidth, const TRegionRect& browser, int y,
              std::vector<Span>& spans) {
    spans.clear();
    const bool inBrowser = y >= browser.Top && y < browser.Bottom && browser.Left < browser.Right;
    // Columns past the skin's right edge are no holes.
    const auto solid = [&](int x) {
        return alpha == nullptr || x >= skinWidth || alpha[static_cast<size_t>(x) * 4] != 0;
    };
    int x = 0;
    while (x < windowWidth) {
        if (solid(x)) {
            int end = x + 1;
            while (end < windowWidth && solid(end))
                ++end;
            spans.push_back({x, end});
            x = end;
        } else {
            ++x;
        }
    }
    if (inBrowser) {
        // The browser's columns join the spans they overlap or touch.
        auto at = std::lower_bound(spans.begin(), spans.end(), browser.Left,
                                   [](const Span& s, int v) { return s.Right < v; });
        if (at == spans.end() || at->Left > browser.Right) {
            spans.insert(at, {browser.Left, browser.Right});
        } else {
            at->Left = std::min(at->Left, browser.Left);
            at->Right = std::max(at->Right, browser.Right);
            auto next = at + 1;
            while (next != spans.end() && next->Left <= at->Right) {
                at->Right = std::max(at->Right, next->Right);
                next = spans.erase(next);
            }
        }
    }
}

} // namespace

TRegion SkinRegion(const platform::Image& skin, int windowWidth, int windowHeight,
                   const TRegionRect& browserRect) {
    TRegion region;
    if (windowWidth <= 0 || windowHeight <= 0)
        return region;
    const TRegionRect whole{0, 0, windowWidth, windowHeight};
    TRegionRect browser{std::max(browserRect.Left, 0), std::max(browserRect.Top, 0),
                        std::min(browserRect.Right, windowWidth), std::min(browserRect.Bottom, windowHeight)};
    if (browser.Empty())
        browser = {};

    // Only an alpha channel cuts: the picture loader gives a transparent
    // colour of a palette or true colour picture as alpha too, so the
    // stored colour type decides.
    const int type = skin.PngColorType();
    const bool cuts = !skin.Empty() && (type == 4 || type == 6);
    if (!cuts)
        return {whole};

    const int skinWidth = skin.Width();
    std::vector<Span> band, row;
    int bandTop = 0;
    auto flush = [&](int bandBottom) {
        for (const Span& s : band)
            region.push_back({s.Left, bandTop, s.Right, bandBottom});
    };
    for (int y = 0; y < windowHeight; ++y) {
        const uint8_t* alpha =
            y < skin.Height() ? skin.Rgba().data() + static_cast<size_t>(y) * skinWidth * 4 + 3 : nullptr;
        RowSpans(alpha, skinWidth, windowWidth, browser, y, row);
        if (y > 0 && row == band)
            continue;
        flush(y);
        if (region.size() > kMaxRegionRects)
            return {whole};
        band.swap(row);
        bandTop = y;
    }
    flush(windowHeight);
    if (region.size() > kMaxRegionRects)
        return {whole};
    return region;
}

TRegionRect BrowserBounds(const book::TRect& rect) {
    // The window system keeps positions and sizes in 16 bits.
    const auto position = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -32768, 32767)); };
    const auto size = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, 32767)); };
    TRegionRect r;
    r.Left = position(rect.Left);
    r.Top = position(rect.Top);
    r.Right = r.Left + size(int64_t{rect.Right} - rect.Left);
    r.Bottom = r.Top + size(int64_t{rect.Bottom} - rect.Top);
    return r;
}

std::vector<size_t> SkinEntries(const book::TBookSettings& book) {
    std::vector<size_t> shown;
    for (size_t i = 0; i < book.SkinButtons.size() && shown.size() < kMaxButtons; ++i) {
        const unsigned kind = book.SkinButtons[i]->Kind;
        if (!IsCommandCode(kind) || (kind == book::cmdPrint && book.DisablePrint))
            continue;
        shown.push_back(i);
    }
    return shown;
}

} // namespace viewer
