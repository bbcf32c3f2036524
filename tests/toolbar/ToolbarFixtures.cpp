// Writes the books that the toolbar and skin window tests open, by name:
//   folioquay-toolbar-fixture NAME PATH
// Every picture is drawn here in code, so a test shows exactly what it
// feeds the reader. The skin's geometry is repeated in toolbar_gui_test.py,
// which works out the window's shape from it on its own.

#include "tests/support/FixtureMain.h"
#include "tests/support/Pictures.h"
#include "tools/pack/Pack.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

std::string ColourPage(const std::string& title, const std::string& colour, const std::string& next = {}) {
    std::string body =
        next.empty() ? std::string()
                     : "<a href=\"" + next + "\" style=\"display:block;position:absolute;inset:0\">next</a>";
    return "<!DOCTYPE html><html><head><title>" + title +
           "</title><style>html,body{margin:0;height:100%;background:" + colour +
           "}a{color:transparent}</style></head><body>" + body + "</body></html>";
}

pack::BookSpec Book(const std::string& title) {
    pack::BookSpec b;
    b.BookGuid = "{F0F0-TOOLBAR-TEST}";
    b.Title = title;
    b.InterfaceKind = 0;
    b.WindowWidth = 640;
    b.WindowHeight = 480;
    b.BorderStyleCode = 2;
    b.ShowSystemMenu = 1;
    b.ShowMaximizeButton = 1;
    b.ShowMinimizeButton = 1;
    b.Pages = {
        {"/index.html", ColourPage("Start", "#2e8b57", "second.html")},
        {"/second.html", ColourPage("Second", "#b03060")},
    };
    b.StartPage = "/index.html";
    return b;
}

pack::BookSpec Toolbar(const std::string& title, uint32_t position, bool flat, int w, int h, uint32_t color,
                       const std::vector<uint32_t>& kinds) {
    pack::BookSpec b = Book(title);
    b.ToolbarVisible = 1;
    b.ToolbarPosition = position;
    b.ToolbarFlat = flat;
    b.ToolbarButtonWidth = w;
    b.ToolbarButtonHeight = h;
    b.ToolbarColor = static_cast<int32_t>(color);
    for (uint32_t kind : kinds)
        b.ToolbarButtons.push_back({kind, std::nullopt});
    return b;
}

uint32_t Argb(double a, double r, double g, double bl) {
    auto c = [](double v) { return static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return c(a) << 24 | c(r) << 16 | c(g) << 8 | c(bl);
}

// The author's bitmap: a blue diamond on magenta, the magenta (the
// lower-left pixel's colour) to be transparent.
std::string DiamondBitmap() {
    const int n = 48;
    std::vector<uint32_t> px(n * n, 0xFF00FF);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int d = std::abs(x - 24) + std::abs(y - 24);
            if (d < 18)
                px[y * n + x] = d >= 15 ? 0x1A3A80 : (y < 24 ? 0x5C8EE6 : 0x3466C8);
        }
    return testsupport::MakeBmp(n, n, px);
}

// ---- the skin ----
// 420 x 320. The body is a rounded rectangle from (10, 10) to (400, 300)
// with corners of radius 30; beside it to the lower right lies a shadow of
// alpha 1; in the body is a round hole of radius 28 around (330, 235).
constexpr int kSkinW = 420, kSkinH = 320;

bool InBody(int x, int y) {
    if (x < 10 || x >= 400 || y < 10 || y >= 300)
        return false;
    const int cx = std::clamp(x, 40, 369), cy = std::clamp(y, 40, 269);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 900;
}

bool InHole(int x, int y) {
    return (x - 330) * (x - 330) + (y - 235) * (y - 235) < 28 * 28;
}

std::string SkinPng() {
    std::vector<uint32_t> px(kSkinW * kSkinH, 0x00000000);
    for (int y = 0; y < kSkinH; ++y)
        for (int x = 0; x < kSkinW; ++x) {
            uint32_t& p = px[y * kSkinW + x];
            if (InBody(x, y) && !InHole(x, y)) {
                const double t = (y - 10) / 290.0;
                const bool rim =
                    !InBody(x - 3, y) || !InBody(x + 3, y) || !InBody(x, y - 3) || !InBody(x, y + 3);
                const bool holeRim =
                    InHole(x - 3, y) || InHole(x + 3, y) || InHole(x, y - 3) || InHole(x, y + 3);
                if (rim || holeRim)
                    p = Argb(255, 150, 180, 210);
                else if (y < 52)
                    p = Argb(255, 60 + 30 * t, 100 + 20 * t, 150 - 10 * t);
                else
                    p = Argb(255, 43 + 35 * t, 88 - 21 * t, 118);
            } else if (!InBody(x, y) && InBody(x - 6, y - 6)) {
                p = 0x01000000; // the shadow: alpha 1 stays part of the window
            }
        }
    return testsupport::MakePng(kSkinW, kSkinH, px);
}

// A round button picture of the given size and colour with a white glyph.
std::string RoundButton(int size, uint32_t rgb, const std::function<bool(double, double)>& glyph) {
    std::vector<uint32_t> px(size * size, 0);
    const double r = size / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double dx = x + 0.5 - r, dy = y + 0.5 - r;
            const double edge = std::clamp(r - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
            if (edge <= 0)
                continue;
            const double shade = 1.15 - 0.35 * (y + 0.5) / size;
            double cr = ((rgb >> 16) & 0xFF) * shade, cg = ((rgb >> 8) & 0xFF) * shade,
                   cb = (rgb & 0xFF) * shade;
            if (glyph(dx / r, dy / r))
                cr = cg = cb = 255;
            px[y * size + x] = Argb(255 * edge, cr, cg, cb);
        }
    return testsupport::MakePng(size, size, px);
}

pack::BookSpec SkinBook() {
    pack::BookSpec b = Book("Skin Book");
    b.InterfaceKind = 1;
    b.SkinImage = SkinPng();
    // Partly over the transparent margin at the left: all of it is shown.
    b.BrowserRect = {0, 60, 240, 250};
    b.DisableContextMenu = 1; // the skin's Print button stays
    b.AuthorName = "Skin Author";
    b.AuthorWebsite = "https://www.example.org/skin";
    const auto cross = [](double x, double y) {
        return std::abs(std::abs(x) - std::abs(y)) < 0.2 && std::abs(x) < 0.45;
    };
    const auto info = [](double x, double y) {
        return std::abs(x) < 0.12 && ((y > -0.15 && y < 0.5) || (y > -0.5 && y < -0.28));
    };
    const auto house = [](double x, double y) {
        return (y > -0.05 && y < 0.45 && std::abs(x) < 0.32) ||
               (y <= -0.05 && y > -0.5 && std::abs(x) < (y + 0.5) * 1.0);
    };
    const auto page = [](double x, double y) { return std::abs(x) < 0.3 && std::abs(y) < 0.38; };
    const auto left = [](double x, double y) {
        return x > -0.45 && x < 0.35 && std::abs(y) < 0.4 * (x + 0.45) / 0.8;
    };
    const auto right = [](double x, double y) {
        return x < 0.45 && x > -0.35 && std::abs(y) < 0.4 * (0.45 - x) / 0.8;
    };
    b.SkinButtons = {
        {0, 182, 16, RoundButton(28, 0x30A050, left)},
        {1, 216, 16, RoundButton(28, 0x30A050, right)},
        {9, 362, 16, RoundButton(28, 0xD03020, cross)},
        {8, 328, 16, RoundButton(28, 0x3070C0, info)},
        {6, 294, 16, RoundButton(28, 0x707880, page)},
        // Over the hole's left part: what lies over the hole is cut away.
        {4, 290, 200, RoundButton(32, 0x40A040, house)},
        {7, 250, 16, RoundButton(28, 0x000000, page)}, // no such command: not shown
    };
    return b;
}

using Maker = testsupport::BookMaker;

const std::map<std::string, Maker>& Makers() {
    static const std::map<std::string, Maker> makers = {
        {"top",
         [] {
             return Toolbar("Top Toolbar", 0, false, 30, 30, 0xFF00000F, {0, 1, 2, 3, 4, 5, 6, 8, 9});
         }},
        {"left",
         [] {
             return Toolbar("Left Toolbar", 1, true, 30, 30, 0x00E0D0C0, {0, 1, 4, 9});
         }},
        {"right",
         [] {
             auto b = Toolbar("Right Toolbar", 2, false, 28, 28, 0xFF00000F, {4, 0, 1, 6, 9});
             b.DisableContextMenu = 1; // no Print on the toolbar
             return b;
         }},
        {"bottom",
         [] {
             auto b = Toolbar("Bottom Toolbar", 3, true, 32, 26, 0x00FFFFFF, {0, 1, 7, 9});
             b.ToolbarButtons[1].Bitmap = pack::Payload(DiamondBitmap());
             return b;
         }},
        {"empty", [] { return Toolbar("Empty Toolbar", 0, false, 30, 30, 0x000000FF, {}); }},
        {"hidden",
         [] {
             auto b = Toolbar("Hidden Toolbar", 0, false, 30, 30, 0x000000FF, {0, 9});
             b.ToolbarVisible = 0;
             return b;
         }},
        {"skin", SkinBook},
        {"access",
         [] {
             // Every command on the toolbar, an opening message, the About box's lines.
             auto b = Toolbar("Access Book", 0, false, 30, 30, 0xFF00000F, {0, 1, 2, 3, 4, 5, 6, 8, 9});
             b.ShowOpeningMessage = 1;
             b.OpeningMessage = "Welcome aboard.\r\nWrite to reader@example.com with questions.";
             b.AuthorName = "Ada Writer";
             b.AuthorWebsite = "https://www.example.org/ada";
             b.AuthorEmail = "ada@example.org";
             b.Description = "A book to be read without a mouse.";
             return b;
         }},
    };
    return makers;
}

} // namespace

int main(int argc, char** argv) {
    return testsupport::WriteNamedBook("folioquay-toolbar-fixture", Makers(), false, argc, argv);
}
