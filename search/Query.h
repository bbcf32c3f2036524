#pragma once

#include <string>
#include <string_view>

namespace search {

// The FTS5 query for what a reader typed: every word and every "quoted
// phrase" must be on the page (an unclosed quote runs to the end); each is
// passed as a quoted string, so no word is read as an operator and no input
// is a syntax error. The last word is a prefix while it is being typed
// (the text does not end in a space or a closing quote) and three bytes
// long or more (one or two ASCII letters are matched as whole words), and
// so is a word
// that ends in a single CJK character (see search/Fts.h). Words without a
// letter or digit are left out; at most 32 words and 1 KiB of input are
// read. Empty when nothing is left to search for.
std::string BuildMatchQuery(std::string_view typed);

} // namespace search
