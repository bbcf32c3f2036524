#include "search/Query.h"

#include <cstdint>
#include <string>
#include <vector>

namespace search {

namespace {

constexpr size_t kMaxInput = 1024;
constexpr size_t kMaxTerms = 32;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Whether a word holds anything the tokenizer keeps: an ASCII letter or
// digit, or any character beyond ASCII.
bool HasWordCharacter(std::string_view word) {
    for (char c : word) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            return true;
    }
    return false;
}

bool IsCjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9F) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

// The characters of a word, decoded (bytes of broken UTF-8 count as one
// character each, none of them CJK).
std::vector<char32_t> Characters(std::string_view word) {
    std::vector<char32_t> out;
    for (size_t at = 0; at < word.size();) {
        const auto lead = static_cast<unsigned char>(word[at]);
        const size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (n == 1 || at + n > word.size()) {
            out.push_back(lead < 0x80 ? lead : 0xFFFD);
            ++at;
            continue;
        }
        char32_t c = lead & (0x3F >> (n - 1));
        for (size_t i = 1; i < n; ++i)
            c = (c << 6) | (static_cast<unsigned char>(word[at + i]) & 0x3F);
        out.push_back(c);
        at += n;
    }
    return out;
}

// A word whose last CJK run is one character long: only a prefix finds it.
bool EndsInLoneCjk(std::string_view word) {
    const std::vector<char32_t> chars = Characters(word);
    size_t end = chars.size();
    while (end > 0 && !IsCjk(chars[end - 1]) &&
           !((chars[end - 1] >= '0' && chars[end - 1] <= '9') ||
             (chars[end - 1] >= 'a' && chars[end - 1] <= 'z') ||
             (chars[end - 1] >= 'A' && chars[end - 1] <= 'Z') || chars[end - 1] >= 0x80))
        --end;
    return end > 0 && IsCjk(chars[end - 1]) && (end == 1 || !IsCjk(chars[end - 2]));
}

} // namespace

std::string BuildMatchQuery(std::string_view typed) {
    typed = typed.substr(0, kMaxInput);
    struct TTerm {
        std::string_view Text;
        bool Prefix;
    };
    std::vector<TTerm> terms;
    size_t at = 0;
    while (at < typed.size() && terms.size() < kMaxTerms) {
        if (IsSpace(typed[at])) {
            ++at;
            continue;
        }
        size_t end = 0;
        bool open = false; // runs to the end of the input
        std::string_view text;
        if (typed[at] == '"') {
            end = typed.find('"', at + 1);
            open = end == std::string_view::npos;
            if (open)
                end = typed.size();
            text = typed.substr(at + 1, end - at - 1);
            at = open ? end : end + 1;
        } else {
            end = at;
            while (end < typed.size() && !IsSpace(typed[end]) && typed[end] != '"')
                ++end;
            text = typed.substr(at, end - at);
            open = end == typed.size();
            at = end;
        }
        // One or two letters or digits being typed are no prefix yet: they
        // would stand for most words of the book, and a large book takes
        // seconds to gather them.
        const bool single = text.size() < 3;
        if (HasWordCharacter(text))
            terms.push_back({text, (open && !single) || EndsInLoneCjk(text)});
    }
    std::string query;
    for (const TTerm& term : terms) {
        if (!query.empty())
            query += ' ';
        query += '"';
        for (char c : term.Text) {
            if (c == '"')
                query += '"';
            query += c;
        }
        query += '"';
        if (term.Prefix)
            query += '*';
    }
    return query;
}

} // namespace search
