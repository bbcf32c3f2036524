#pragma once

// What a reader sees of one page, as text for the search index: the HTML
// parsed by libxml2's HTML parser, with scripts, styles, templates and
// hidden elements left out and the <title> kept apart.

#include "platform/CodePage.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace search {

// Whether the page at path is one the index reads: an HTML page by its
// extension (.htm, .html, .xhtml, .xht, .shtml), letter case ignored.
bool IsHtmlPage(std::string_view path);

// The code page a page's bytes are written in: a byte order mark, else the
// charset its first 1 024 bytes name (<meta charset>, or a Content-Type
// in <meta http-equiv>) when this machine can convert it, else the book's.
int PageCodePage(std::string_view html, const platform::CodePage& book);

struct TPageText {
    std::string Title; // the first <title>, white space collapsed, UTF-8
    std::string Body;  // the visible text, white space collapsed, UTF-8
    bool Cut = false;  // the body reached maxBody and the rest was left out
};

// Converts the page to UTF-8 (PageCodePage) and parses it. At most maxBody
// bytes of text are kept (and a title of at most 1 KiB); the parser stops
// there. Never fails: bytes that are not HTML give what text they hold.
TPageText ExtractPageText(std::string_view html, const platform::CodePage& book, size_t maxBody);

} // namespace search
