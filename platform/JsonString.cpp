/*
 * Builds a quoted JSON string literal in one pass over the bytes, escaping those that would end
 * the literal or break a line.
 */
#include "platform/JsonString.h"

#include <cstdio>

namespace platform {

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, or bytes from 0x80 up could be negative and pass the c < 0x20 test below.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                        static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                // U+2028 and U+2029 end a line in older script parsers.
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                // The loop's ++i takes the third byte: a sequence at 5 resumes at 8.
                i += 2;
            } else {
                // UTF-8 bytes pass unchecked, so the result is valid UTF-8 only if text is.
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace platform
