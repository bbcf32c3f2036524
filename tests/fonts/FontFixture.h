#pragma once

// Fonts for the font tests, made from a free font that Debian's
// fonts-dejavu-core installs. The family is renamed in the font's name table
// so that a family only the book provides can be asked for: the original is
// one of the system's fonts and would be found without the book.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fonttest {

inline constexpr const char* kSourceFont = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
inline constexpr std::string_view kSourceFamily = "DejaVu Serif";

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path + " (Debian package fonts-dejavu-core)");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline uint32_t BigEndian(std::string_view bytes, size_t at, int size) {
    if (at + static_cast<size_t>(size) > bytes.size())
        throw std::runtime_error("font too short");
    uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// Replaces every occurrence of from by to (of the same length) inside
// bytes[begin, end); returns how many there were.
inline int ReplaceAll(std::string& bytes, size_t begin, size_t end, const std::string& from,
                      const std::string& to) {
    int count = 0;
    for (size_t at = bytes.find(from, begin); at != std::string::npos && at + from.size() <= end;
         at = bytes.find(from, at + from.size())) {
        bytes.replace(at, from.size(), to);
        ++count;
    }
    return count;
}

inline std::string Utf16BigEndian(std::string_view ascii) {
    std::string wide;
    for (char c : ascii) {
        wide += '\0';
        wide += c;
    }
    return wide;
}

// The source font with its family called family, which must have as many
// characters as "DejaVu Serif" so that no offset of the font moves. The
// name table's checksum goes stale, which font readers do not check.
inline std::string RenamedFont(std::string_view family) {
    if (family.size() != kSourceFamily.size())
        throw std::invalid_argument("the family must have 12 characters");
    std::string font = ReadFile(kSourceFont);
    const uint32_t tables = BigEndian(font, 4, 2);
    for (uint32_t t = 0; t < tables; ++t) {
        const size_t record = 12 + 16 * static_cast<size_t>(t);
        if (font.compare(record, 4, "name") != 0)
            continue;
        const size_t begin = BigEndian(font, record + 8, 4);
        const size_t end = begin + BigEndian(font, record + 12, 4);
        // Mac records hold the names in single bytes, Windows records in UTF-16.
        const int renamed =
            ReplaceAll(font, begin, end, std::string(kSourceFamily), std::string(family)) +
            ReplaceAll(font, begin, end, Utf16BigEndian(kSourceFamily), Utf16BigEndian(family));
        if (renamed == 0)
            throw std::runtime_error("no family name found in the name table");
        return font;
    }
    throw std::runtime_error("the font has no name table");
}

} // namespace fonttest
