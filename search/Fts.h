#pragma once

// What the search index adds to each SQLite connection that opens it.
//
// The tokenizer "folioquay" is FTS5's unicode61 (letter case folded,
// diacritics removed) with one change: Chinese, Japanese and Korean text,
// which has no spaces between its words, is cut into overlapping pairs of
// characters ("日本語" is "日本", "本語"), each at the place of its first
// character, and a page's text also gets the last character of each such
// run alone. A query of two or more characters is then the phrase of its
// pairs, and a query of one character is found as the prefix of a pair
// (BuildMatchQuery gives such a word its "*"). Pairs were chosen over FTS5's
// trigram tokenizer because that one finds nothing shorter than three
// characters, and most words of these languages are one or two.
//
// fq_inflate(blob) is the page text kept zlib-compressed in the index;
// fq_titlehit(fts) is 1 when every phrase of the query is in the title;
// fq_rank(fts), the rank function of searches, orders those pages first,
// then the others, each by BM25 (a title word counts four times);
// fq_snippet(fts, words) gives about that many words of the page's text
// around its first match, each match between \x02 and \x03.

#include <string>
#include <string_view>

struct sqlite3;

namespace search {

// Registers the tokenizer and the two functions; false with error set
// when the connection has no FTS5.
bool PrepareConnection(sqlite3* db, std::string& error);

// The zlib form of text (level 6) and back; Inflate gives at most max bytes
// and false when the data is damaged.
std::string Deflate(std::string_view text);
bool Inflate(std::string_view data, std::string& text, size_t max);

} // namespace search
