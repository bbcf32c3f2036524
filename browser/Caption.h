#pragma once

// The main window's caption while a page is shown: the book's name, then
// the page's title when it has a real one.

#include <string>
#include <string_view>

namespace browser {

// bookTitle is the book's Title (ANSI); pageTitle is the title the view
// reports (UTF-8). The result is UTF-8. A title that is the page's address
// (any text holding "http://"), "about:blank" or nothing at all leaves the
// caption at the book's name, which is "Untitled" for a book without one.
std::string BrowserCaption(std::string_view bookTitle, std::string_view pageTitle);

} // namespace browser
