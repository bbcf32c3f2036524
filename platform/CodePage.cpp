/*
 * Converts book text between a code page and UTF-8, and folds letter case so that names can be
 * compared. One-byte code pages use tables that TablesFor builds once per number, the listed
 * multibyte ones go through g_convert, and 65001 is only validated or repaired. The constructor
 * fills a 256-entry fold table that Folded and EqualsIgnoreCase read; multibyte text beyond ASCII
 * is folded by way of UTF-8 instead. The process-wide object is picked from the environment on
 * first use, and SetCurrent moves a shared pointer to a new one while Chosen keeps owning the old.
 */
#include "platform/CodePage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <glib.h>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

struct Tables {
    // UTF-8 of each byte; empty for bytes the code page leaves undefined.
    std::array<std::string, 256> toUtf8;
    // The inverse of toUtf8, from a character to its byte; byte 0 is not entered.
    std::unordered_map<gunichar, unsigned char> fromUnicode;
};

// Gives the byte's character as UTF-8, or an empty string when g_convert refuses it. Bytes below
// 0x80 are taken as ASCII without asking the converter.
std::string ByteToUtf8(const std::string& charset, unsigned char c) {
    if (c < 0x80)
        return std::string(1, static_cast<char>(c));
    char in[1] = {static_cast<char>(c)};
    gsize written = 0;
    gchar* out = g_convert(in, 1, "UTF-8", charset.c_str(), nullptr, &written, nullptr);
    if (out == nullptr)
        return {};
    std::string s(out, written);
    g_free(out);
    return s;
}

// Builds the tables on the first request for a number and returns the same ones afterwards. The
// lock covers only lookup and building: entries are neither removed nor changed once filled, so
// callers may read the returned reference without it.
const Tables& TablesFor(int number, const std::string& charset) {
    static std::mutex mutex;
    static std::unordered_map<int, std::unique_ptr<Tables>> cache;
    std::lock_guard lock(mutex);
    auto& slot = cache[number];
    if (!slot) {
        slot = std::make_unique<Tables>();
        for (int c = 0; c < 256; ++c) {
            slot->toUtf8[c] = ByteToUtf8(charset, static_cast<unsigned char>(c));
            const std::string& u = slot->toUtf8[c];
            if (!u.empty() && c != 0) {
                gunichar ch = g_utf8_get_char(u.c_str());
                // emplace keeps an existing entry, so if two bytes decode to the same character,
                // the lower byte is the one written back.
                slot->fromUnicode.emplace(ch, static_cast<unsigned char>(c));
            }
        }
    }
    return *slot;
}

} // namespace

// Only the part before the first "_", "." or "@" counts: "ru_RU.UTF-8" becomes "ru" and gives
// 1251, while "C" becomes "c", matches no row and gives 1252.
int CodePage::NumberForLocale(std::string_view locale) {
    std::string lang(locale.substr(0, locale.find_first_of("_.@")));
    std::transform(lang.begin(), lang.end(), lang.begin(),
                   [](unsigned char c) { return g_ascii_tolower(c); });
    static const struct {
        const char* lang;
        int number;
    } table[] = {
        {"pl", 1250}, {"cs", 1250}, {"sk", 1250}, {"hu", 1250}, {"hr", 1250}, {"sl", 1250}, {"ro", 1250},
        {"ru", 1251}, {"uk", 1251}, {"bg", 1251}, {"be", 1251}, {"sr", 1251}, {"el", 1253}, {"tr", 1254},
        {"he", 1255}, {"ar", 1256}, {"lt", 1257}, {"lv", 1257}, {"et", 1257}, {"vi", 1258},
    };
    for (const auto& row : table)
        if (lang == row.lang)
            return row.number;
    return 1252;
}

namespace {

// Code pages whose characters take more than one byte.
bool MultiByte(int number) {
    // A number that is not listed here is handled as one byte per character, through the 256-entry
    // tables.
    return number == 932 || number == 936 || number == 949 || number == 950 || number == CodePage::kUtf8;
}

std::string CharsetFor(int number) {
    return number == CodePage::kUtf8 ? "UTF-8" : "CP" + std::to_string(number);
}

int ChosenAtStart() {
    if (const char* forced = std::getenv("FOLIOQUAY_CODEPAGE"); forced != nullptr && *forced != '\0') {
        char* end = nullptr;
        const long n = std::strtol(forced, &end, 10);
        // The whole value has to be a supported number: "1251" is taken, "1251x" stops at the x
        // and falls through to the locale. The range is checked before the cast so that a large
        // long cannot wrap into a valid int.
        if (*end == '\0' && n > 0 && n <= 65535 && CodePage::Supported(static_cast<int>(n)))
            return static_cast<int>(n);
    }
    const char* locale = nullptr;
    // The first variable that is set and not empty decides, in the order of precedence POSIX gives
    // them.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') {
            locale = v;
            break;
        }
    }
    return CodePage::NumberForLocale(locale != nullptr ? locale : "C");
}

// Every code page made current stays alive: a replaced one may still be
// referred to.
std::vector<std::unique_ptr<const CodePage>>& Chosen() {
    static std::vector<std::unique_ptr<const CodePage>> chosen;
    return chosen;
}

// Returns the pointer by reference so that SetCurrent can redirect it. The initialiser runs once,
// on the first call, even when that call comes from SetCurrent.
const CodePage*& CurrentSlot() {
    static const CodePage* current = [] {
        Chosen().push_back(std::make_unique<const CodePage>(ChosenAtStart()));
        return Chosen().back().get();
    }();
    return current;
}

// Unicode's simple case folding of one character: the lower case of its
// upper case, so that final sigma, the long s and the Kelvin sign fold
// with their plain letters.
gunichar SimpleFold(gunichar c) {
    return g_unichar_tolower(g_unichar_toupper(c));
}

} // namespace

bool CodePage::Supported(int number) {
    if (number <= 0 || number > 65535)
        return false;
    if (number == kUtf8)
        return true;
    // An empty text converts whenever the conversion exists.
    gchar* converted = g_convert("", 0, "UTF-8", CharsetFor(number).c_str(), nullptr, nullptr, nullptr);
    g_free(converted);
    return converted != nullptr;
}

const CodePage& CodePage::Current() {
    return *CurrentSlot();
}

bool CodePage::SetCurrent(int number) {
    if (!Supported(number))
        return false;
    if (CurrentSlot()->Number() != number) {
        Chosen().push_back(std::make_unique<const CodePage>(number));
        CurrentSlot() = Chosen().back().get();
    }
    return true;
}

// The members are initialised in the order they are declared, so number_ must stay declared first:
// the other two are derived from it, after the fallback to 1252.
CodePage::CodePage(int number)
    : number_(Supported(number) ? number : 1252), singleByte_(!MultiByte(number_)),
      charset_(CharsetFor(number_)) {
    for (int c = 0; c < 256; ++c)
        fold_[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!singleByte_)
        return;
    const Tables& t = TablesFor(number_, charset_);
    for (int c = 0x80; c < 256; ++c) {
        if (t.toUtf8[c].empty())
            continue;
        // Folds by way of Unicode: in 1251 byte 0xC0 is the Cyrillic capital A, whose lower case
        // is found at 0xE0. A byte whose lower case the code page lacks keeps folding to itself.
        gunichar lower = g_unichar_tolower(g_utf8_get_char(t.toUtf8[c].c_str()));
        auto it = t.fromUnicode.find(lower);
        if (it != t.fromUnicode.end())
            fold_[c] = it->second;
    }
}

std::string CodePage::Folded(std::string_view text) const {
    std::string out(text);
    bool ascii = true;
    for (char& c : out) {
        c = static_cast<char>(fold_[static_cast<unsigned char>(c)]);
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (singleByte_ || ascii)
        return out;
    // Starts from the original text, not from out: in a double-byte code page the second byte of a
    // character can lie in A-Z, and the byte folding above would have changed it. From here on the
    // result is UTF-8, whatever the code page, so it serves for comparing and not as book text.
    const std::string utf8 = ToUtf8(text);
    gchar* composed = g_utf8_normalize(utf8.data(), static_cast<gssize>(utf8.size()), G_NORMALIZE_NFC);
    if (composed == nullptr)
        return out;
    out.clear();
    for (const gchar* p = composed; *p != '\0'; p = g_utf8_next_char(p)) {
        char buffer[6];
        out.append(buffer, static_cast<size_t>(g_unichar_to_utf8(SimpleFold(g_utf8_get_char(p)), buffer)));
    }
    g_free(composed);
    // A NUL ends the composed text; what follows still counts.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
        out += Folded(text.substr(nul + 1)).insert(0, 1, '\0');
    return out;
}

bool CodePage::EqualsIgnoreCase(std::string_view a, std::string_view b) const {
    if (singleByte_) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (fold_[static_cast<unsigned char>(a[i])] != fold_[static_cast<unsigned char>(b[i])])
                return false;
        return true;
    }
    // Lengths cannot be compared first here, since a composed and a decomposed spelling of one
    // name differ in size.
    return Folded(a) == Folded(b);
}

std::string CodePage::ToUtf8(std::string_view ansi) const {
    if (number_ == kUtf8) {
        // A NUL is kept as it is; the rest is made valid piece by piece.
        if (const size_t nul = ansi.find('\0'); nul != std::string_view::npos)
            return ToUtf8(ansi.substr(0, nul)) + '\0' + ToUtf8(ansi.substr(nul + 1));
        gchar* valid = g_utf8_make_valid(ansi.data(), static_cast<gssize>(ansi.size()));
        std::string out(valid);
        g_free(valid);
        return out;
    }
    if (!singleByte_) {
        // Characters that do not convert become U+FFFD, one byte at a time.
        std::string out;
        std::string_view rest = ansi;
        // Each pass either ends the loop or removes at least one byte, so it finishes on any
        // input.
        while (!rest.empty()) {
            gsize read = 0;
            gsize written = 0;
            GError* error = nullptr;
            gchar* part = g_convert(rest.data(), static_cast<gssize>(rest.size()), "UTF-8", charset_.c_str(),
                                    &read, &written, &error);
            if (part != nullptr) {
                out.append(part, written);
                g_free(part);
                // A character cut short at the end is converted to nothing.
                if (read >= rest.size())
                    break;
                out += "\xEF\xBF\xBD";
                // For "A" followed by a lone lead byte, read is 1: "A" is already in out, one
                // U+FFFD is added, and both bytes are dropped.
                rest.remove_prefix(std::min(rest.size(), static_cast<size_t>(read) + 1));
                continue;
            }
            g_clear_error(&error);
            // Convert what stands before the bad byte, then skip that byte.
            if (read > 0) {
                gchar* head = g_convert(rest.data(), static_cast<gssize>(read), "UTF-8", charset_.c_str(),
                                        nullptr, &written, nullptr);
                if (head != nullptr) {
                    out.append(head, written);
                    g_free(head);
                }
            }
            out += "\xEF\xBF\xBD";
            // With a bad byte at offset 3 of 10, the three bytes before it are converted, one
            // U+FFFD is added and four bytes are dropped, leaving six for the next pass.
            rest.remove_prefix(std::min(rest.size(), static_cast<size_t>(read) + 1));
        }
        return out;
    }
    const Tables& t = TablesFor(number_, charset_);
    std::string out;
    out.reserve(ansi.size());
    for (unsigned char c : ansi) {
        const std::string& u = t.toUtf8[c];
        out += u.empty() ? "\xEF\xBF\xBD" : u;
    }
    return out;
}

// Writes to ansi only on success; on each failing path the caller's string keeps its old content.
bool CodePage::FromUtf8(std::string_view utf8, std::string& ansi) const {
    if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr))
        return false;
    if (number_ == kUtf8) {
        ansi = std::string(utf8);
        return true;
    }
    if (!singleByte_) {
        gsize written = 0;
        gchar* out = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), charset_.c_str(), "UTF-8",
                               nullptr, &written, nullptr);
        if (out == nullptr)
            return false;
        ansi.assign(out, written);
        g_free(out);
        return true;
    }
    const Tables& t = TablesFor(number_, charset_);
    // Collected apart from ansi, because a character without a byte can turn up after others have
    // been converted.
    std::string out;
    out.reserve(utf8.size());
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    while (p < end) {
        gunichar ch = g_utf8_get_char(p);
        if (ch == 0) {
            out += '\0';
        } else if (ch < 0x80) {
            out += static_cast<char>(ch);
        } else {
            auto it = t.fromUnicode.find(ch);
            if (it == t.fromUnicode.end())
                return false;
            out += static_cast<char>(it->second);
        }
        p = g_utf8_next_char(p);
    }
    ansi = std::move(out);
    return true;
}

std::string CodePage::FirstMissing(std::string_view utf8) const {
    std::string ignored;
    if (FromUtf8(utf8, ignored))
        return {};
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    while (p < end) {
        // Gives null when no further character starts before end, so the last character is taken
        // up to end instead.
        const char* next = g_utf8_find_next_char(p, end);
        const std::string_view one(p, static_cast<size_t>((next != nullptr ? next : end) - p));
        if (!FromUtf8(one, ignored))
            return std::string(one);
        if (next == nullptr)
            break;
        p = next;
    }
    return {};
}

// Both shorthands look up the current code page on each call, so they follow a later SetCurrent.
std::string AnsiToUtf8(std::string_view ansi) {
    return CodePage::Current().ToUtf8(ansi);
}

bool Utf8ToAnsi(std::string_view utf8, std::string& ansi) {
    return CodePage::Current().FromUtf8(utf8, ansi);
}

} // namespace platform
