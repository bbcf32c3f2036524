// Writes what the window test of the book's fonts needs:
//   fonts-gui-fixture book PATH          the book, carrying the font family "Folio Serif0"
//   fonts-gui-fixture font FAMILY PATH   a font file of the given 12-character family
// The font is made from a font of Debian's fonts-dejavu-core at test time.

#include "FontFixture.h"
#include "tests/support/FixtureMain.h"
#include "tools/pack/Pack.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

namespace {

// The same text in the book's family and in the monospace fallback, each on
// a block of one colour. The text has the colour of its block, so every
// pixel of a block is that colour and a screenshot gives each text's width.
const char* const kPage = R"(<!DOCTYPE html>
<html><head><title>Fonts</title><style>
html, body { margin: 0; background: #ffffff; }
span { display: inline-block; padding-top: 24px; font-size: 40px; line-height: 48px; white-space: pre; }
#book { font-family: 'Folio Serif0', monospace; background: #ff0000; color: #ff0000; }
#mono { font-family: monospace; background: #0000ff; color: #0000ff; }
</style></head><body>
<div style="height: 32px"></div>
<span id="book">iiiiiiiiiiiiiiiiiiii</span><br>
<span id="mono">iiiiiiiiiiiiiiiiiiii</span>
<script>
// The two widths as the page measures them, and when this document began,
// so that a test can tell a new document's measure from an old picture.
document.fonts.ready.then(() => {
    const width = (id) => document.getElementById(id).offsetWidth;
    document.title = 'Fonts ' + width('book') + ' ' + width('mono') + ' ' + performance.timeOrigin;
});
</script>
</body></html>
)";

pack::BookSpec FontBook() {
    pack::BookSpec b;
    b.BookGuid = testsupport::TaggedGuid("{5B0A61C2-FONT-4E2D-9C11-GUITEST00001}");
    b.Title = "Font Book";
    b.InterfaceKind = 0;
    b.WindowWidth = 800;
    b.WindowHeight = 500;
    b.BorderStyleCode = 2;
    b.ShowSystemMenu = 1;
    b.FontStreams = {pack::Payload(fonttest::RenamedFont("Folio Serif0"))};
    b.Pages = {{"/index.html", kPage}};
    b.StartPage = "/index.html";
    return b;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::string what = argc > 1 ? argv[1] : "";
        if (what == "book" && argc == 3) {
            pack::WriteContainerFile(FontBook(), argv[2]);
            return 0;
        }
        if (what == "font" && argc == 4) {
            std::ofstream(argv[3], std::ios::binary) << fonttest::RenamedFont(argv[2]);
            return 0;
        }
        if (what == "guid" && argc == 2) {
            std::printf("%s\n", FontBook().BookGuid.c_str());
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fonts-gui-fixture: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: fonts-gui-fixture book PATH | font FAMILY PATH | guid\n");
    return 2;
}
