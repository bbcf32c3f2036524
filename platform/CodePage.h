#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The code page that book texts are written in: a Windows code page (1252,
// 1251, 932, ...) or 65001, UTF-8. The process's one is chosen from the
// locale (or FOLIOQUAY_CODEPAGE=NNNN), or set once at start-up to the one
// that the book names.
class CodePage {
public:
    static constexpr int kUtf8 = 65001;

    // The process-wide code page; first use picks it from the locale.
    static const CodePage& Current();
    // Makes number the process-wide code page, at start-up before any other
    // thread runs. False (and nothing changes) when it is not Supported.
    static bool SetCurrent(int number);

    // Picks the code page number a locale name ("pl_PL.UTF-8", "ru", "C")
    // maps to.
    static int NumberForLocale(std::string_view locale);
    // Whether texts in that code page can be converted here.
    static bool Supported(int number);

    // An unsupported number gives the Windows Latin code page, 1252.
    explicit CodePage(int number);

    int Number() const { return number_; }
    // Each byte is one character (1250-1258 and the like): the fast paths.
    bool SingleByte() const { return singleByte_; }

    // Lower-case form of one byte of a single-byte code page; A-Z always
    // fold to a-z. Other code pages fold only A-Z here.
    unsigned char Fold(unsigned char c) const { return fold_[c]; }
    const std::array<unsigned char, 256>& FoldTable() const { return fold_; }
    // The form under which names that differ only in letter case are equal:
    // the byte table of a single-byte code page; otherwise Unicode's simple
    // case folding of each character after NFC composition, so a name is
    // found whether it arrives composed or decomposed. ASCII-only text folds
    // A-Z alone in every code page.
    std::string Folded(std::string_view text) const;
    bool EqualsIgnoreCase(std::string_view a, std::string_view b) const;

    // Converts book text to UTF-8. Bytes that the code page leaves undefined
    // become U+FFFD, so the result is always valid UTF-8.
    std::string ToUtf8(std::string_view ansi) const;
    // Converts UTF-8 to this code page. Returns false when the text is not
    // valid UTF-8 or holds a character the code page lacks.
    bool FromUtf8(std::string_view utf8, std::string& ansi) const;
    // The first character of valid UTF-8 text that this code page cannot
    // hold, as UTF-8; empty when it holds them all.
    std::string FirstMissing(std::string_view utf8) const;

private:
    int number_;
    bool singleByte_ = true;
    std::string charset_;
    std::array<unsigned char, 256> fold_{};
};

// Shorthands for the process-wide code page.
std::string AnsiToUtf8(std::string_view ansi);
bool Utf8ToAnsi(std::string_view utf8, std::string& ansi);

} // namespace platform
