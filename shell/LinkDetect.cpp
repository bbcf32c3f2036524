/*
 * Finds web and e-mail addresses in message text and prepares long text for display. DetectLinks
 * gathers byte ranges from WebAddresses and EmailMatches, sorts and merges them, then asks
 * LinkTarget what each merged run opens. The offsets are valid only for the exact text that was
 * searched. BreakLongParagraphs inserts line breaks and so shifts offsets; it has to run before
 * the links are looked for, not after.
 */
#include "shell/LinkDetect.h"

#include <algorithm>
#include <array>

namespace shell {

namespace {

// Bytes from 0x80 up, which make up every non-ASCII UTF-8 character, fail all three ranges
// whatever the locale.
bool IsAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The host part's characters: letters, digits, underscore, hyphen.
bool IsLabelChar(unsigned char c) {
    return IsAsciiAlnum(c) || c == '_' || c == '-';
}

// The user part's characters: the host's and the dot.
bool IsLocalChar(unsigned char c) {
    return IsLabelChar(c) || c == '.';
}

// Bytes from 0x80 up do not end an address, so it may contain non-ASCII letters.
bool EndsAddress(unsigned char c) {
    return c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"';
}

// Only the text is folded, so the prefix must be given in lower case. at must not exceed
// text.size(), or the unsigned subtraction wraps round.
bool StartsWithIgnoreCase(std::string_view text, size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[at + i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(prefix[i]))
            return false;
    }
    return true;
}

// Drops what a sentence puts after an address: a full stop, a comma, a
// closing bracket that opened before the address. The brackets are counted
// once, so a run of them costs no more than the address itself.
size_t TrimAddressEnd(std::string_view text, size_t start, size_t end) {
    static constexpr char kOpen[] = {'(', '[', '{'};
    static constexpr char kClose[] = {')', ']', '}'};
    size_t opened[3] = {}, closed[3] = {};
    for (size_t i = start; i < end; ++i) {
        for (size_t k = 0; k < 3; ++k) {
            opened[k] += text[i] == kOpen[k];
            closed[k] += text[i] == kClose[k];
        }
    }
    // For "a.org/x_(y))." the counts are one opened and two closed: the full stop goes, then one
    // bracket, which makes the counts equal, and "a.org/x_(y)" remains.
    while (end > start) {
        const char c = text[end - 1];
        if (c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '\'') {
            --end;
            continue;
        }
        size_t k = 0;
        while (k < 3 && c != kClose[k])
            ++k;
        if (k == 3 || opened[k] >= closed[k])
            break;
        --closed[k];
        --end;
    }
    return end;
}

} // namespace

std::vector<TextRange> EmailMatches(std::string_view text) {
    // The pattern's classes exclude '@', and its user part runs without a
    // break up to the '@'; so each match is found from its '@' in one pass,
    // with no backtracking however long the text is.
    std::vector<TextRange> matches;
    size_t searchFrom = 0;
    for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        if (at < searchFrom)
            continue;
        size_t start = at;
        while (start > searchFrom && IsLocalChar(static_cast<unsigned char>(text[start - 1])))
            --start;
        if (start == at)
            continue;
        size_t end = at + 1;
        while (end < text.size() && IsLabelChar(static_cast<unsigned char>(text[end])))
            ++end;
        if (end == at + 1)
            continue;
        size_t groups = 0;
        while (end + 1 < text.size() && text[end] == '.' &&
               IsLabelChar(static_cast<unsigned char>(text[end + 1]))) {
            end += 2;
            while (end < text.size() && IsLabelChar(static_cast<unsigned char>(text[end])))
                ++end;
            ++groups;
        }
        if (groups == 0)
            continue;
        matches.push_back({start, end - start});
        searchFrom = end;
    }
    return matches;
}

std::vector<TextRange> WebAddresses(std::string_view text) {
    static constexpr std::array<std::string_view, 5> kPrefixes = {"http://", "https://", "ftp://",
                                                                  "mailto:", "www."};
    std::vector<TextRange> found;
    size_t i = 0;
    while (i < text.size()) {
        // A letter or digit in front rules a prefix out, as in "awww."; an underscore, a hyphen or
        // a non-ASCII byte does not.
        const bool wordStart = i == 0 || !IsAsciiAlnum(static_cast<unsigned char>(text[i - 1]));
        size_t prefixLength = 0;
        if (wordStart) {
            for (std::string_view prefix : kPrefixes) {
                if (StartsWithIgnoreCase(text, i, prefix)) {
                    prefixLength = prefix.size();
                    break;
                }
            }
        }
        if (prefixLength == 0) {
            ++i;
            continue;
        }
        size_t end = i + prefixLength;
        while (end < text.size() && !EndsAddress(static_cast<unsigned char>(text[end])))
            ++end;
        // Trimming starts after the prefix, so the prefix's own dot, colon or slashes are never
        // dropped.
        const size_t trimmed = TrimAddressEnd(text, i + prefixLength, end);
        if (trimmed > i + prefixLength) {
            found.push_back({i, trimmed - i});
            i = trimmed;
        } else {
            i = end;
        }
    }
    return found;
}

std::string LinkTarget(std::string_view linkText) {
    // An address already written as "mailto:" is left as it is; putting a
    // second scheme in front would make it unusable.
    if (!EmailMatches(linkText).empty() && !StartsWithIgnoreCase(linkText, 0, "mailto:"))
        return "mailto:" + std::string(linkText);
    return std::string(linkText);
}

std::vector<TextLink> DetectLinks(std::string_view text) {
    std::vector<TextRange> ranges = WebAddresses(text);
    const std::vector<TextRange> emails = EmailMatches(text);
    ranges.insert(ranges.end(), emails.begin(), emails.end());
    // The merge below compares a range only with the last link, which is enough only in order of
    // start. Ranges with equal starts may come in either order.
    std::sort(ranges.begin(), ranges.end(),
              [](const TextRange& a, const TextRange& b) { return a.Start < b.Start; });

    std::vector<TextLink> links;
    for (const TextRange& range : ranges) {
        const size_t end = range.Start + range.Length;
        if (!links.empty() && range.Start <= links.back().Start + links.back().Length) {
            TextLink& run = links.back();
            run.Length = std::max(run.Start + run.Length, end) - run.Start;
        } else {
            links.push_back({range.Start, range.Length, {}});
        }
    }
    // Targets wait until merging is done, because the text of the whole run decides them.
    for (TextLink& link : links)
        link.Target = LinkTarget(text.substr(link.Start, link.Length));
    return links;
}

std::string BreakLongParagraphs(std::string_view text, size_t longest) {
    std::string out;
    // longest must not be 0, since it is a divisor here.
    out.reserve(text.size() + text.size() / longest);
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const size_t length = newline == std::string_view::npos ? text.size() : newline;
        if (length <= longest) {
            const size_t taken = newline == std::string_view::npos ? length : length + 1;
            out.append(text.substr(0, taken));
            text.remove_prefix(taken);
            continue;
        }
        size_t cut = text.substr(0, longest).find_last_of(' ');
        // With a limit of 2048 the space must be at byte 1791 or later. It stays at the end of the
        // line it closes, so no byte of the text is lost.
        if (cut != std::string_view::npos && cut + 1 >= longest - longest / 8) {
            ++cut;
        } else {
            cut = longest;
            // The paragraph is longer than the limit here, so text[cut] exists. Stepping back over
            // continuation bytes puts the cut before a character's first byte; the bound of 1
            // makes every round take something.
            while (cut > 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                --cut;
        }
        out.append(text.substr(0, cut));
        out += '\n';
        text.remove_prefix(cut);
    }
    return out;
}

} // namespace shell
