#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// A run of message text shown as one link. Start and Length count bytes of
// the UTF-8 text that was searched.
struct TextLink {
    size_t Start = 0;
    size_t Length = 0;
    std::string Target; // what a click hands to the shell
};

struct TextRange {
    size_t Start = 0;
    size_t Length = 0;
    bool operator==(const TextRange&) const = default;
};

// Every match of EmailPattern, leftmost first, each search going on after the
// previous match: [_a-zA-Z\d\-\.]+@[_a-zA-Z\d\-]+(\.[_a-zA-Z\d\-]+)+
std::vector<TextRange> EmailMatches(std::string_view text);

// Web addresses as the message box recognises them by itself: a word
// starting "http://", "https://", "ftp://", "mailto:" or "www.", running to
// the next space or angle bracket or quote, less trailing punctuation.
std::vector<TextRange> WebAddresses(std::string_view text);

// What a click on a link's text opens: the text itself, or "mailto:" and the
// text when an e-mail address occurs anywhere in it (so a web address with a
// user name before its host also goes to the mail program).
std::string LinkTarget(std::string_view linkText);

// The links of a message: web addresses and e-mail addresses together.
// Ranges that overlap or touch form one link, as one run of link-formatted
// characters does in the text box, and a click opens the whole run.
std::vector<TextLink> DetectLinks(std::string_view text);

// The text with every paragraph (a run without '\n') longer than longest
// bytes broken into lines of at most that many: after the last space within
// the last eighth of the limit, so that no address is cut, else at the limit
// (never inside a UTF-8 sequence). Shorter paragraphs stay as they are.
std::string BreakLongParagraphs(std::string_view text, size_t longest);

} // namespace shell
