#include "platform/CodePage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <glib.h>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

struct Tables {
    // UTF-8 of each byte; empty for bytes the code page leaves undefined.
    std::array<std::string, 256> toUtf8;
    std::unordered_map<gunichar, unsigned char> fromUnicode;
};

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
                slot->fromUnicode.emplace(ch, static_cast<unsigned char>(c));
            }
        }
    }
    return *slot;
}

} // namespace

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

const CodePage& CodePage::Current() {
    static const CodePage current = [] {
        if (const char* forced = std::getenv("FOLIOQUAY_CODEPAGE"); forced != nullptr && *forced != '\0') {
            char* end = nullptr;
            const long n = std::strtol(forced, &end, 10);
            if (*end == '\0' && n >= 1250 && n <= 1258)
                return CodePage(static_cast<int>(n));
        }
        const char* locale = nullptr;
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* v = std::getenv(name);
            if (v != nullptr && *v != '\0') {
                locale = v;
                break;
            }
        }
        return CodePage(NumberForLocale(locale != nullptr ? locale : "C"));
    }();
    return current;
}

CodePage::CodePage(int number) : number_(number), charset_("CP" + std::to_string(number)) {
    const Tables& t = TablesFor(number_, charset_);
    for (int c = 0; c < 256; ++c) {
        unsigned char folded = static_cast<unsigned char>(c);
        if (c >= 'A' && c <= 'Z') {
            folded = static_cast<unsigned char>(c - 'A' + 'a');
        } else if (c >= 0x80 && !t.toUtf8[c].empty()) {
            gunichar lower = g_unichar_tolower(g_utf8_get_char(t.toUtf8[c].c_str()));
            auto it = t.fromUnicode.find(lower);
            if (it != t.fromUnicode.end())
                folded = it->second;
        }
        fold_[c] = folded;
    }
}

bool CodePage::EqualsIgnoreCase(std::string_view a, std::string_view b) const {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold_[static_cast<unsigned char>(a[i])] != fold_[static_cast<unsigned char>(b[i])])
            return false;
    return true;
}

std::string CodePage::ToUtf8(std::string_view ansi) const {
    const Tables& t = TablesFor(number_, charset_);
    std::string out;
    out.reserve(ansi.size());
    for (unsigned char c : ansi) {
        const std::string& u = t.toUtf8[c];
        out += u.empty() ? "\xEF\xBF\xBD" : u;
    }
    return out;
}

bool CodePage::FromUtf8(std::string_view utf8, std::string& ansi) const {
    if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr))
        return false;
    const Tables& t = TablesFor(number_, charset_);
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

std::string AnsiToUtf8(std::string_view ansi) {
    return CodePage::Current().ToUtf8(ansi);
}

bool Utf8ToAnsi(std::string_view utf8, std::string& ansi) {
    return CodePage::Current().FromUtf8(utf8, ansi);
}

} // namespace platform
