// Writes the books of the page notes' tests (where a link leads, the zoom):
//   notes-fixture NAME PATH
// Each book is built here in code, so a test shows the exact settings it
// feeds the reader.

#include "tests/support/FixtureMain.h"
#include "tests/support/Pictures.h"
#include "tools/pack/Pack.h"

#include <map>
#include <string>

namespace {

// One colour, three links as blocks at the top (a page of the book with an
// escaped name and a fragment, a web address, an e-mail address), one in
// the bottom left corner, and the
// page's own height in its title, which a note over the page must not change.
std::string LinksPage() {
    const auto block = [](const std::string& href, int left) {
        return "<a href=\"" + href + "\" style=\"position:absolute;top:20px;left:" + std::to_string(left) +
               "px;width:150px;height:100px;background:#4682b4\"></a>";
    };
    return "<!DOCTYPE html><html><head><title>Links</title><style>html,body{margin:0;height:100%;"
           "background:#2e8b57}</style></head><body>" +
           block("dir/Page%20Two.html#part", 20) + block("https://www.example.org/docs/", 200) +
           block("mailto:author@example.org", 380) +
           // At the bottom left corner, where the note would cover it.
           "<a href=\"index.html\" style=\"position:absolute;bottom:0;left:0;width:200px;height:30px;"
           "background:#4682b4\"></a>" +
           "<script>const show = () => document.title = 'H' + window.innerHeight + 'W' + window.innerWidth;"
           "show(); setInterval(show, 50);</script></body></html>";
}

pack::BookSpec NotesBook() {
    pack::BookSpec b;
    b.BookGuid = "{F0F0-NOTES-TEST}";
    b.Title = "Notes Book";
    b.InterfaceKind = 0;
    b.WindowWidth = 640;
    b.WindowHeight = 480;
    b.BorderStyleCode = 2;
    b.ShowSystemMenu = 1;
    b.Pages = {
        {"/index.html", LinksPage()},
        {"/dir/Page Two.html", "<!DOCTYPE html><p id=part>two</p>"},
    };
    b.StartPage = "/index.html";
    return b;
}

using Maker = testsupport::BookMaker;

const std::map<std::string, Maker>& Makers() {
    static const std::map<std::string, Maker> makers = {
        {"notes", [] { return NotesBook(); }},
        // A 640 x 480 skin of one colour with the browser in (40, 40)-(600, 400):
        // the notes stay inside the browser's rectangle.
        {"skin",
         [] {
             auto b = NotesBook();
             b.InterfaceKind = 1;
             b.SkinImage = testsupport::MakePng(640, 480, testsupport::Fill(640, 480, 0xFF405080));
             b.BrowserRect = {40, 40, 600, 400};
             return b;
         }},
    };
    return makers;
}

} // namespace

int main(int argc, char** argv) {
    return testsupport::WriteNamedBook("notes-fixture", Makers(), false, argc, argv);
}
