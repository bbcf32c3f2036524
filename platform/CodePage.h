#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The 8-bit code page that book texts are written in. Chosen once per process
// from the locale (or FOLIOQUAY_CODEPAGE=NNNN) and never changed afterwards.
class CodePage {
public:
    // The process-wide code page; first use picks it.
    static const CodePage& Current();

    // Picks the code page number a locale name ("pl_PL.UTF-8", "ru", "C")
    // maps to.
    static int NumberForLocale(std::string_view locale);

    explicit CodePage(int number);

    int Number() const { return number_; }

    // Lower-case form of one byte of this code page; A-Z always fold to a-z.
    unsigned char Fold(unsigned char c) const { return fold_[c]; }
    const std::array<unsigned char, 256>& FoldTable() const { return fold_; }
    bool EqualsIgnoreCase(std::string_view a, std::string_view b) const;

    // Converts book text to UTF-8. Bytes that the code page leaves undefined
    // become U+FFFD, so the result is always valid UTF-8.
    std::string ToUtf8(std::string_view ansi) const;
    // Converts UTF-8 to this code page. Returns false when the text is not
    // valid UTF-8 or holds a character the code page lacks.
    bool FromUtf8(std::string_view utf8, std::string& ansi) const;

private:
    int number_;
    std::string charset_;
    std::array<unsigned char, 256> fold_{};
};

// Shorthands for the process-wide code page.
std::string AnsiToUtf8(std::string_view ansi);
bool Utf8ToAnsi(std::string_view utf8, std::string& ansi);

} // namespace platform
