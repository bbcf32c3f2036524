#pragma once

// The link check of folioquay-inspect links and folioquay-pack: every
// reference inside the book's HTML pages and style sheets, resolved exactly
// as the reader's page server resolves the request the web view sends.

#include "book/Book.h"
#include "platform/CodePage.h"
#include "tools/BookWalk.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// Whether a page is read for references: HTML pages and style sheets, by
// the name's extension.
bool HoldsReferences(std::string_view utf8Name);

// The references of one page as written in it (href, src, srcset, poster,
// data, background, frames, url(...) and @import of style sheets, inline
// styles), in document order, without duplicates. HTML is read with an
// HTML5 parser; a page that is not UTF-8 is read in the book's code page.
std::vector<std::string> PageReferences(std::string_view utf8Name, std::string_view bytes,
                                        const platform::CodePage& codePage);

// The request target a web view sends for a reference in a page: resolved
// against the page's address, fragment cut, spaces and characters outside
// ASCII escaped as UTF-8. Empty for a reference that leaves the book (a
// scheme, "//host", "#fragment" alone, nothing).
std::string ReferenceTarget(std::string_view pageUtf8Name, std::string_view reference);

struct LinkReport {
    // (page, reference) for each reference that reaches no page; UTF-8.
    std::vector<std::pair<std::string, std::string>> Broken;
    // Pages that no page reaches from the start page; UTF-8.
    std::vector<std::string> Unreached;
};

// references[i] are the references of the book's directory entry i. The
// process's code page must be the book's (the page server converts UTF-8
// names with it).
// The lookups run on jobs threads.
LinkReport CheckLinks(const book::TBook& b, const std::vector<std::vector<std::string>>& references,
                      unsigned jobs = 1);

// The link check of a packed book, with the memory of a directory walk:
// each HTML page and style sheet read once (a stream that several entries
// share, once), in directory order; broken(page, reference) as each is
// found, then unreached(page) for each page the start page does not reach.
// Holds one bit an entry and eight bytes a link beyond the page index, which
// only a book with links needs. False, with nothing said of unreached
// pages, when the pages inflate to more than the budget.
bool WalkLinks(book::TBook& b, TInflateBudget& budget,
               const std::function<void(std::string_view, std::string_view)>& broken,
               const std::function<void(std::string_view)>& unreached);

} // namespace tools
