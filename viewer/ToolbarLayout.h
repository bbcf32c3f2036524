#pragma once

// The classic toolbar's rules without any widget: where it docks and how
// large it is, which of the book's entries become buttons, how an author's
// bitmap is fitted to the button picture size, and what a colour value of
// the book means. The toolbar is built from these in Toolbar.cpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace book {
struct TBookSettings;
}
namespace platform {
class Image;
}

namespace viewer {

enum class TDock { Top, Left, Right, Bottom };

struct TToolbarMetrics {
    TDock Dock = TDock::Top;
    // The panel's size across its edge: the height of a top or bottom
    // toolbar, the width of a left or right one.
    int Across = 26;
    int ButtonWidth = 0;
    int ButtonHeight = 0;
    int Indent = 0;      // before the first button of each row
    int BorderWidth = 0; // inner margin on all four sides
    bool Flat = false;

    bool Vertical() const { return Dock == TDock::Left || Dock == TDock::Right; }
    bool operator==(const TToolbarMetrics&) const = default;
};

// The toolbar's dock, sizes and margins for the book's settings. A position
// outside 0..3 keeps the design toolbar: docked at the top, 26 pixels high,
// no indent and no border. Sizes stay within 0..32767, what the window
// system can show.
TToolbarMetrics ToolbarMetrics(uint8_t position, bool flat, int32_t buttonWidth, int32_t buttonHeight);

// Whether a code names one of the viewer's commands.
bool IsCommandCode(unsigned code);

// What a command button does, in a few words: the button's accessible
// description, which a screen reader reads after its name. Empty for a
// code that is no command.
std::string_view CommandDescription(unsigned code);
// A command's name as the reader's own texts show it, in the reader's
// language (the book's button hints are kept in English, as stored).
std::string CommandLabel(unsigned code);

// A move of the keyboard focus along a row of command buttons.
enum class TFocusStep { None, Previous, Next, First, Last };
// The button that the step gives the focus to, among buttons of which only
// those marked true can take it; from the last one Next goes round to the
// first and from the first Previous to the last. Nothing when no button can
// take the focus; current may be past the end when no button has it.
std::optional<size_t> StepFocus(const std::vector<bool>& canFocus, size_t current, TFocusStep step);

// No real book has more buttons than this; a book asking for more (a
// hostile one, to make the window build millions of widgets) gets its first
// kMaxButtons, on the toolbar and on the skin alike.
inline constexpr size_t kMaxButtons = 1024;

// Indices into the book's ToolbarButtons of the entries that become
// buttons, in the order they stand on the toolbar (the stored order).
// Entries with a code that is no command are left out, and so is Print when
// the book bans the context menu or printing.
std::vector<size_t> ToolbarEntries(const book::TBookSettings& book);

// A picture of straight RGBA rows, 4 bytes a pixel.
struct TPicture {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Rgba;

    uint32_t PixelAt(int x, int y) const; // 0xAARRGGBB
};

// The colour of an author's bitmap that is drawn transparent: its lower-left
// pixel's, or white for a monochrome bitmap. 0x00RRGGBB.
uint32_t TransparentColor(const platform::Image& bitmap);

// The author's bitmap stretched to width x height, the aspect ratio not
// kept, with every pixel of its transparent colour made transparent.
// Nothing when the bitmap is empty or the size is not positive; the button
// then keeps its built-in picture.
std::optional<TPicture> FitBitmap(const platform::Image& bitmap, int width, int height);

struct TRgb {
    uint8_t R = 0, G = 0, B = 0;
    bool operator==(const TRgb&) const = default;
};

// A colour value of the book: 0x00BBGGRR for a colour of its own, or
// 0xFF000000 plus the index of one of the classic system colours
// (0xFF00000F is the button face). Unknown system indices give black.
TRgb ColorToRgb(int32_t color);
// The classic desktop's system colour of an index (COLOR_BTNFACE is 15).
TRgb SystemColor(unsigned index);

inline constexpr int32_t kButtonFaceColor = static_cast<int32_t>(0xFF00000F);

// Whether a book's toolbar colour is one of the desktop's surface colours
// (the button face, the default, and its kin: menu, menu bar, borders, 3D
// light, scroll bar). The band then takes the desktop theme's background,
// light or dark, as the rest of the desktop does; any other colour is the
// author's and is kept as set.
bool FollowsTheme(int32_t color);

// The size of a button's picture drawn from the desktop's icon theme, in
// logical pixels: the icons' own sizes (16, 24) as the button allows.
int ThemeIconSize(int buttonWidth, int buttonHeight);

} // namespace viewer
