#pragma once

// The page the window shows for a file that is not a book it can read:
// the reader's own page, built into the program, never anything of the
// file itself beyond its name and what went wrong in it.

#include <string>
#include <string_view>

namespace viewer {

// Fills the page's template: each @HEADING@, @FILE@, @REASON@ and @HINT@
// becomes its text with HTML's special characters escaped. Texts that are
// not valid UTF-8 are mended first, so the page always shows.
std::string FillInvalidBookPage(std::string_view pageTemplate, std::string_view heading,
                                std::string_view file, std::string_view reason, std::string_view hint);

// The page for the book file at path, which did not load for loadError,
// from the built-in template in the reader's language.
std::string InvalidBookPage(const std::string& path, const std::string& loadError);

} // namespace viewer
