#pragma once

// folioquay-inspect extract: a book back into a folder that folioquay-pack
// packs again into the same book.

#include "book/Book.h"

#include <filesystem>

namespace tools {

// Writes every page under DIR/pages, the pictures and fonts under DIR/art
// and the settings as DIR/book.ini. DIR must be new or empty. A page whose
// name is no safe file name ("..", "//", NUL) is refused and named, never
// written outside DIR. Returns 0, 1 when some page was refused, 2 when
// nothing could be done.
int Extract(book::TBook& b, const std::filesystem::path& dir);

} // namespace tools
