// Writes the books that the command and event-policy tests open, by name:
//   commands-fixture NAME PATH
// Each book is built here in code, so a test shows the exact settings it
// feeds the reader.

#include "tests/support/FixtureMain.h"
#include "tools/pack/Pack.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

std::string Page(const std::string& title, const std::string& style, const std::string& body) {
    return "<!DOCTYPE html><html><head><title>" + title + "</title><style>html,body{margin:0;height:100%}" +
           style + "</style></head><body>" + body + "</body></html>";
}

// A page of one colour with a line of text at its top, so that a screenshot
// can tell which page is on screen and there is text to copy; below the
// text the whole page is a link to next, when given.
std::string ColourPage(const std::string& title, const std::string& colour, const std::string& text,
                       const std::string& next = {}) {
    const std::string link =
        next.empty()
            ? std::string()
            : "<a href=\"" + next + "\" style=\"position:absolute;top:40px;left:0;right:0;bottom:0\"></a>";
    return Page(title,
                "body{background:" + colour + ";font:20px sans-serif;color:#fff}p{margin:0;padding:8px}",
                "<p id=\"text\">" + text + "</p>" + link);
}

// A page that is one big link or button, filling the window below its text.
std::string ActionPage(const std::string& title, const std::string& action) {
    return Page(title, "body{background:#d2b48c}#go{position:absolute;top:40px;left:0;right:0;bottom:0}",
                "<p>" + title + "</p>" + action);
}

// Fields of every kind that takes typing, one inside a frame, and a
// button that takes none. The caption tells which one has the focus and
// where the last Escape went.
std::string FieldsPage() {
    return Page("Fields", "body{background:#d2b48c}iframe{width:200px;height:40px}",
                "<p>Fields</p><input id=\"text\"> <textarea id=\"area\"></textarea> "
                "<select id=\"list\"><option>one</option><option>two</option></select>"
                "<div id=\"editable\" contenteditable=\"true\">Edit me</div>"
                "<iframe src=\"fieldframe.html\"></iframe> <button id=\"button\">Button</button><script>"
                "let escapes = 0;"
                "function show(what) { setTimeout(() => { document.title = what; }, 0); }"
                "function escaped(where) { show('Escape ' + (++escapes) + ' in ' + where); }"
                "document.addEventListener('focusin', (e) => {"
                "  if (e.target.localName !== 'iframe') show('focus ' + e.target.id); });"
                "document.addEventListener('keydown', (e) => {"
                "  if (e.key === 'Escape') escaped(document.activeElement.id); });"
                "</script>");
}

const char* const kFieldFrame =
    "<!DOCTYPE html><html><body><input id=\"inner\"><script>"
    "document.addEventListener('focusin', (e) => parent.show('focus ' + e.target.id));"
    "document.addEventListener('keydown', (e) => {"
    "  if (e.key === 'Escape') parent.escaped(document.activeElement.id); });"
    "</script></body></html>";

pack::BookSpec CommandsBook() {
    pack::BookSpec b;
    b.BookGuid = "{F0F0-CMD-TEST}";
    b.Title = "Commands Book";
    b.InterfaceKind = 0;
    b.WindowWidth = 640;
    b.WindowHeight = 480;
    b.BorderStyleCode = 2;
    b.ShowSystemMenu = 1;
    b.ShowMaximizeButton = 1;
    b.ShowMinimizeButton = 1;
    b.Pages = {
        {"/index.html", ColourPage("Start", "#2e8b57", "The start page has words to copy.", "second.html")},
        {"/second.html", ColourPage("Second", "#b03060", "The second page.", "third.html")},
        {"/third.html", ColourPage("Third", "#4682b4", "The third page.")},
        {"/menu.html", ColourPage("Menu", "#2e8b57", "A link to a place of the book.",
                                  "library/json%C3%A9.html#json.dumps")},
        {"/untitled.html", "<!DOCTYPE html><html><body style=\"background:#808000\">No title.</body></html>"},
        {"/print.html", Page("Print Me", "html,body{height:auto}body{font:16px serif}",
                             "<h1>Printed words of the book</h1><p>A page that goes to the printer with its "
                             "header and footer.</p>")},
        {"/newwindow.html",
         ActionPage("New Window",
                    "<a id=\"go\" href=\"http://www.example.com/outside.html\" target=\"_blank\"></a>")},
        {"/bookwindow.html",
         ActionPage("Book Window", "<a id=\"go\" href=\"second.html\" target=\"_blank\"></a>")},
        {"/openwindow.html",
         ActionPage("Open Window", "<div id=\"go\" onclick=\"window.open('third.html')\"></div>")},
        {"/fields.html", FieldsPage()},
        {"/fieldframe.html", kFieldFrame},
        {"/close.html", ActionPage("Closing Page", "<div id=\"go\" onclick=\"window.close()\"></div>")},
        // Two frames, the second with an inline frame inside.
        {"/frames.html", "<!DOCTYPE html><html><head><title>Frames</title></head>"
                         "<frameset rows=\"50%,50%\"><frame src=\"index.html\"><frame src=\"inline.html\">"
                         "</frameset></html>"},
        {"/inline.html", ColourPage("Inline", "#2e8b57",
                                    "An inline page. <iframe src=\"third.html\" height=\"60\"></iframe>")},
        // A script error on line 4, a warning of the page's own, and a
        // script of the book that is not there.
        {"/errors.html", "<!DOCTYPE html>\n<html><head><title>Errors</title>\n"
                         "<script src=\"missing.js\"></script><script>\n"
                         "notDefined();</script><script>\n"
                         "console.warn('a warning of the page');</script></head>\n"
                         "<body style=\"background:#2e8b57\">Errors</body></html>\n"},
        {"/scriptprint.html", ActionPage("Script Print", "<div id=\"go\" onclick=\"window.print()\"></div>")},
        // One word in the middle of the window, where a dialog centred on
        // it stands.
        {"/middle.html",
         Page("Middle", "body{display:flex;align-items:center;justify-content:center;font:24px serif}",
              "<p>harbour</p>")},
    };
    b.StartPage = "/index.html";
    return b;
}

using Maker = testsupport::BookMaker;

const std::map<std::string, Maker>& Makers() {
    static const std::map<std::string, Maker> makers = {
        {"plain", [] { return CommandsBook(); }},
        {"nocopy",
         [] {
             auto b = CommandsBook();
             b.DisableCopy = 1;
             return b;
         }},
        {"noviewsource",
         [] {
             auto b = CommandsBook();
             b.DisableViewSource = 1;
             return b;
         }},
        {"noprint",
         [] {
             auto b = CommandsBook();
             b.DisablePrint = 1;
             return b;
         }},
        {"nomenu",
         [] {
             auto b = CommandsBook();
             b.DisableContextMenu = 1;
             b.ContextMenuMessage = "The context menu is off in this book.";
             return b;
         }},
        {"nomenu-silent",
         [] {
             auto b = CommandsBook();
             b.DisableContextMenu = 1;
             return b;
         }},
        {"escape",
         [] {
             auto b = CommandsBook();
             b.EscapeCloses = 1;
             return b;
         }},
        // A toolbar along the top with every command: Back, Forward, Stop,
        // Refresh, Home, Find, Print, About, Close, each 40 x 32 pixels.
        {"toolbar",
         [] {
             auto b = CommandsBook();
             b.ToolbarVisible = 1;
             b.ToolbarPosition = 0;
             b.ToolbarButtonWidth = 39;
             b.ToolbarButtonHeight = 32;
             b.ToolbarColor = static_cast<int32_t>(0xFF00000F);
             for (uint32_t kind : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u})
                 b.ToolbarButtons.push_back({kind, std::nullopt});
             return b;
         }},
        {"untitled",
         [] {
             auto b = CommandsBook();
             b.Title = "";
             return b;
         }},
    };
    return makers;
}

} // namespace

int main(int argc, char** argv) {
    return testsupport::WriteNamedBook("commands-fixture", Makers(), true, argc, argv);
}
