// Writes the books that the search window's tests open, by name:
//   search-fixture NAME PATH
// Each book is built here in code, so a test shows the exact pages it
// searches.

#include "tests/support/FixtureMain.h"
#include "tools/pack/Pack.h"

#include <map>
#include <string>

namespace {

std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><title>" + title +
           "</title><style>html,body{margin:0}body{font:20px sans-serif;color:#fff}"
           "p{margin:0;padding:8px}.top{background:#2e8b57;height:1200px}.far{background:#4682b4;height:"
           "1200px}"
           "</style></head><body>" +
           body + "</body></html>";
}

// A classic window with a toolbar of Home, Find and Search; a page holds
// "zebrafish" twice, the second far below the first; another once, by its
// title as well; the start page not at all.
pack::BookSpec SearchBook() {
    pack::BookSpec b;
    b.BookGuid = "{F0F0-SEARCH-TEST}";
    b.Title = "Search Book";
    b.Reserved3 = book::CodePageMark(65001);
    b.InterfaceKind = 0;
    b.WindowWidth = 720;
    b.WindowHeight = 520;
    b.BorderStyleCode = 2;
    b.ShowSystemMenu = 1;
    b.ToolbarVisible = 1;
    b.ToolbarButtonWidth = 39;
    b.ToolbarButtonHeight = 32;
    b.ToolbarColor = static_cast<int32_t>(0xFF00000F);
    for (uint32_t kind : {4u, 5u, 10u})
        b.ToolbarButtons.push_back({kind, std::nullopt});
    b.Pages = {
        {"/index.html", Page("Start", "<p>The start page of the book.</p>")},
        {"/fish/notes.html",
         Page("Notes on fish", "<div class=\"top\"><p>The zebrafish swims near the top.</p></div>"
                               "<div class=\"far\"><p>Far below, a zebrafish again.</p></div>")},
        {"/zebrafish.html", Page("Zebrafish", "<p>One more zebrafish, named in the title as well.</p>")},
        {"/hidden.html", Page("Scripts", "<script>var zebrafish = 1;</script><p>Nothing to see.</p>")},
    };
    return b;
}

} // namespace

int main(int argc, char** argv) {
    const std::map<std::string, testsupport::BookMaker> makers = {{"search", SearchBook}};
    return testsupport::WriteNamedBook("search-fixture", makers, false, argc, argv);
}
