// Writes the books of the display-mode and splash-screen tests, by name:
//   display-fixture NAME PATH
// Each book is built here in code, so a test shows the exact settings it
// feeds the reader.

#include "tests/support/FixtureMain.h"
#include "tests/support/Pictures.h"
#include "tools/pack/Pack.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

// A page of one colour, so that a screenshot tells it from the desktop.
std::string ColourPage(const std::string& colour) {
    return "<!DOCTYPE html><html><head><title>Page</title><style>html,body{margin:0;height:100%;background:" +
           colour + "}</style></head><body></body></html>";
}

pack::BookSpec BaseBook() {
    pack::BookSpec b;
    b.BookGuid = "{D15P-LAY-TEST}";
    b.Title = "Display Book";
    b.InterfaceKind = 0;
    b.WindowWidth = 640;
    b.WindowHeight = 480;
    b.BorderStyleCode = 2;
    b.ShowSystemMenu = 1;
    b.Pages = {{"/index.html", ColourPage("#2e8b57")}};
    b.StartPage = "/index.html";
    return b;
}

// The book's own mode: 800 x 600 through the resolution table (code 1,
// 16 bits a pixel) or given explicitly (code 3).
pack::BookSpec FullScreenBook(int width, int height) {
    pack::BookSpec b = BaseBook();
    b.DisplayMode = 1;
    if (width == 800 && height == 600) {
        b.ResolutionCode = 1;
    } else {
        b.ResolutionCode = 3;
        b.ScreenWidth = width;
        b.ScreenHeight = height;
        b.ScreenBitsPerPixel = 16;
    }
    return b;
}

// The splash picture: a left half and a right half of two colours, so that
// a screenshot shows where the picture lies and that it is not mirrored.
constexpr int kSplashW = 240, kSplashH = 160;
std::string SplashPicture(int width = kSplashW, int height = kSplashH) {
    std::vector<uint32_t> px(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            px[y * width + x] = x < width / 2 ? 0xFFC83214 : 0xFF1450C8;
    return testsupport::MakePng(width, height, px);
}

pack::BookSpec SplashBook(uint32_t mode, int32_t duration) {
    pack::BookSpec b = BaseBook();
    b.SplashEnabled = 1;
    b.SplashMode = mode;
    b.SplashDuration = duration;
    b.SplashImage = pack::Payload::Plain(SplashPicture());
    b.ShowOpeningMessage = 1;
    b.OpeningMessage = "Welcome aboard";
    return b;
}

const std::map<std::string, std::function<pack::BookSpec()>>& Books() {
    static const std::map<std::string, std::function<pack::BookSpec()>> books = {
        {"fullscreen-maximized",
         [] {
             pack::BookSpec b = FullScreenBook(800, 600);
             b.Maximized = 1;
             return b;
         }},
        {"fullscreen-700",
         [] {
             pack::BookSpec b = FullScreenBook(800, 600);
             b.WindowWidth = 700;
             b.WindowHeight = 500;
             return b;
         }},
        {"fullscreen-1024", [] { return FullScreenBook(1024, 768); }},
        {"fullscreen-no-mode", [] { return FullScreenBook(777, 555); }},
        {"fullscreen-skin",
         [] {
             pack::BookSpec b = FullScreenBook(800, 600);
             b.InterfaceKind = 1;
             b.SkinImage = pack::Payload::Plain(
                 testsupport::MakePng(400, 300, testsupport::Fill(400, 300, 0xFF3060A0)));
             b.BrowserRect = {20, 20, 380, 280};
             return b;
         }},
        {"splash-0", [] { return SplashBook(0, 0); }},
        {"splash-1", [] { return SplashBook(1, 0); }},
        {"splash-2", [] { return SplashBook(2, 2); }},
        {"splash-2-zero", [] { return SplashBook(2, 0); }},
        {"splash-7", [] { return SplashBook(7, 0); }},
        {"splash-large",
         [] {
             pack::BookSpec b = SplashBook(1, 0);
             b.SplashImage = pack::Payload::Plain(SplashPicture(1400, 900));
             return b;
         }},
    };
    return books;
}

} // namespace

int main(int argc, char** argv) {
    return testsupport::WriteNamedBook("display-fixture", Books(), false, argc, argv);
}
