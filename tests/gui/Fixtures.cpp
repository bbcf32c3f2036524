// Writes the books that the window tests open, by name:
//   folioquay-gui-fixture NAME PATH
// Each book is built here in code, so a test shows the exact settings it
// feeds the reader.

#include "tools/pack/Pack.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace {

// A page filled with one colour, so that a screenshot can tell which page
// is on screen; the whole page is a link to `next` when given.
std::string ColourPage(const std::string& title, const std::string& colour, const std::string& next = {}) {
    std::string body = next.empty() ? std::string()
                                    : "<a id=\"go\" href=\"" + next +
                                          "\" style=\"display:block;position:absolute;inset:0\">next</a>";
    return "<!DOCTYPE html><html><head><title>" + title +
           "</title><style>html,body{margin:0;height:100%;background:" + colour +
           "}a{color:transparent}</style></head><body>" + body + "</body></html>";
}

pack::BookSpec ClassicBook() {
    pack::BookSpec b;
    b.BookGuid = "{F0F0-GUI-TEST}";
    b.Title = "Fixture Book";
    b.AuthorName = "A. Tester";
    b.BookIcon = pack::MakeIco(32, 32, pack::Fill(32, 32, 0xFF2040C0));
    b.InterfaceKind = 0;
    b.WindowWidth = 640;
    b.WindowHeight = 480;
    b.BorderStyleCode = 2;
    b.ShowSystemMenu = 1;
    b.ShowMaximizeButton = 1;
    b.ShowMinimizeButton = 1;
    b.RememberLastPage = 1;
    b.Pages = {
        {"/index.html", ColourPage("Start", "#2e8b57", "second.html")},
        {"/second.html", ColourPage("Second", "#b03060")},
        {"/frames.html", "<!DOCTYPE html><html><head><title>Frames</title></head>"
                         "<frameset cols=\"50%,50%\"><frame src=\"left.html\"><frame src=\"right.html\">"
                         "</frameset></html>"},
        {"/left.html", ColourPage("Left", "#d2b48c", "inner.html")},
        {"/right.html", ColourPage("Right", "#4682b4")},
        {"/inner.html", ColourPage("Inner", "#800080")},
    };
    b.StartPage = "/index.html";
    return b;
}

using Maker = std::function<void(const std::string&)>;

void Write(const pack::BookSpec& bookSpec, const std::string& path) {
    pack::WriteContainerFile(bookSpec, path);
}

const std::map<std::string, Maker>& Makers() {
    static const std::map<std::string, Maker> makers = {
        {"classic", [](const std::string& p) { Write(ClassicBook(), p); }},
        {"frames",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.StartPage = "/frames.html";
             Write(b, p);
         }},
        {"forget",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.RememberLastPage = 0;
             Write(b, p);
         }},
        // A tool window wider than the 1024-pixel screen, above all others,
        // without minimize and maximize boxes.
        {"toolwindow",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.Title = "Tool Book";
             b.BorderStyleCode = 3;
             b.WindowWidth = 1200;
             b.WindowHeight = 300;
             b.StayOnTop = 1;
             Write(b, p);
         }},
        {"large",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.Title = "Large Book";
             b.WindowWidth = 800;
             b.WindowHeight = 600;
             Write(b, p);
         }},
        {"borderless",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.Title = "Borderless Book";
             b.BorderStyleCode = 0;
             b.WindowWidth = 500;
             b.WindowHeight = 400;
             Write(b, p);
         }},
        {"nomenu",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.Title = "Fixed Book";
             b.BorderStyleCode = 1;
             b.ShowSystemMenu = 0;
             Write(b, p);
         }},
        {"maximized",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.Title = "Maximized Book";
             b.Maximized = 1;
             Write(b, p);
         }},
        {"opening",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.Title = "Greeting Book";
             b.ShowOpeningMessage = 1;
             b.OpeningMessage =
                 "Welcome to the book.\r\nWrite to reader@example.com or visit www.example.com.";
             Write(b, p);
         }},
        {"closing",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.Title = "";
             b.ShowClosingMessage = 1;
             b.ClosingMessage = "Goodbye.";
             Write(b, p);
         }},
        {"screensaver",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.DisableScreenSaver = 1;
             Write(b, p);
         }},
        // Every closing step leaves a trace of its own: the last page, a
        // font file, the screen saver; and a closing message that a signal
        // must not wait for.
        {"signals",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.DisableScreenSaver = 1;
             b.ShowClosingMessage = 1;
             b.ClosingMessage = "Goodbye.";
             b.FontStreams = {pack::Payload("not a font, but a file all the same")};
             Write(b, p);
         }},
        // A container whose header is cut short: the reader shows the design
        // window under "Invalid eBook".
        {"damaged",
         [](const std::string& p) {
             pack::Layout layout;
             std::string bytes = pack::BuildContainer(ClassicBook(), {}, &layout);
             std::string cut = bytes.substr(0, layout.Field("InterfaceKind"));
             cut += std::string("\0\0\0\0", 4); // the trailer: the header starts at 0
             std::ofstream(p, std::ios::binary) << cut;
         }},
        // Files that are no book at all, or a book cut in its directory.
        {"empty", [](const std::string& p) { std::ofstream(p, std::ios::binary); }},
        {"foreign",
         [](const std::string& p) {
             std::ofstream(p, std::ios::binary) << "Shopping list: bread, <b>milk</b> & tea.\n";
         }},
        {"truncated",
         [](const std::string& p) {
             std::string bytes = pack::BuildContainer(ClassicBook(), {});
             std::ofstream(p, std::ios::binary) << bytes.substr(0, bytes.size() - 9);
         }},
    };
    return makers;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || !Makers().count(argv[1])) {
        std::fprintf(stderr, "usage: folioquay-gui-fixture NAME PATH\nnames:");
        for (const auto& [name, maker] : Makers())
            std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    try {
        Makers().at(argv[1])(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "folioquay-gui-fixture: %s\n", e.what());
        return 1;
    }
    return 0;
}
