// Writes the books that the key, mouse and zoom tests open, by name:
//   keys-fixture NAME PATH [START-PAGE]
// Each book is built here in code, so a test shows the exact settings it
// feeds the reader.

#include "tests/support/FixtureMain.h"
#include "tools/pack/Pack.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><title>" + title +
           "</title><style>html,body{margin:0;height:100%;font:16px sans-serif}</style></head><body>" + body +
           "</body></html>";
}

// A page of one colour with a text field at its top left, plain page beside
// it, and below them one big link to next (when given). Typing in the field
// shows its text in the title.
std::string FieldPage(const std::string& title, const std::string& colour, const std::string& next = {}) {
    const std::string link =
        next.empty()
            ? std::string()
            : "<a href=\"" + next + "\" style=\"position:absolute;top:60px;left:0;right:0;bottom:0\"></a>";
    return Page(title, "<div style=\"position:absolute;inset:0;background:" + colour +
                           "\"></div><input id=\"field\" value=\"abcdef\" "
                           "style=\"position:absolute;left:8px;top:8px;width:200px\">" +
                           link +
                           "<script>field.oninput = () => document.title = 'Field ' + field.value;</script>");
}

pack::BookSpec KeysBook() {
    pack::BookSpec b;
    b.BookGuid = "{F0F0-KEYS-TEST}";
    b.Title = "Keys Book";
    b.InterfaceKind = 0;
    b.WindowWidth = 640;
    b.WindowHeight = 480;
    b.BorderStyleCode = 2;
    b.ShowSystemMenu = 1;
    b.ShowMaximizeButton = 1;
    b.ShowMinimizeButton = 1;
    b.Pages = {
        {"/index.html", FieldPage("Start", "#2e8b57", "second.html")},
        {"/second.html", FieldPage("Second", "#b03060", "third.html")},
        {"/third.html", FieldPage("Third", "#4682b4")},
        // The page's width in its own pixels, as its script measures it.
        {"/zoom.html", Page("Zoom", "<p>The page measures itself.</p><script>"
                                    "const show = () => document.title = 'W' + window.innerWidth;"
                                    "show(); setInterval(show, 50);</script>")},
        // Where the selection starts, in the one text of the page.
        {"/find.html",
         Page("Find", "<p id=\"t\">apple pear apple plum apple</p><script>"
                      "document.addEventListener('selectionchange', () => {"
                      " const s = getSelection();"
                      " document.title = 'Sel ' + (s.rangeCount ? s.getRangeAt(0).startOffset : '-');"
                      "});</script>")},
    };
    b.StartPage = "/index.html";
    return b;
}

using Maker = testsupport::BookMaker;

const std::map<std::string, Maker>& Makers() {
    static const std::map<std::string, Maker> makers = {
        {"keys", [] { return KeysBook(); }},
        // A toolbar of Back, Forward and Refresh, for the keyboard on its
        // buttons.
        {"toolbar",
         [] {
             auto b = KeysBook();
             b.ToolbarVisible = 1;
             b.ToolbarPosition = 0;
             b.ToolbarButtonWidth = 39;
             b.ToolbarButtonHeight = 32;
             for (uint32_t kind : {0u, 1u, 3u})
                 b.ToolbarButtons.push_back({kind, std::nullopt});
             return b;
         }},
        // The book's own key rules beside the browser's keys.
        {"strict",
         [] {
             auto b = KeysBook();
             b.EscapeCloses = 1;
             b.DisableCopy = 1;
             b.DisablePrint = 1;
             b.DisableContextMenu = 1;
             return b;
         }},
    };
    return makers;
}

} // namespace

int main(int argc, char** argv) {
    return testsupport::WriteNamedBook("keys-fixture", Makers(), true, argc, argv);
}
