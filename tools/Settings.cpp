#include "tools/Settings.h"

#include "book/CommandNames.h"
#include "book/Fields.h"
#include "platform/FontFile.h"
#include "platform/Image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <glib.h>
#include <map>
#include <set>
#include <sstream>
#include <type_traits>

namespace fs = std::filesystem;

namespace tools {
namespace {

std::string Trim(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const size_t last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    return out;
}

std::string Quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) {
        part = Trim(part);
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

std::string Join(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

// A mistake in one value, said without the file and line.
struct ValueError {
    std::string Message;
};

// Decimal, or hexadecimal with 0x.
std::optional<int64_t> Number(const std::string& text) {
    std::string t = Trim(text);
    bool negative = !t.empty() && t[0] == '-';
    std::string digits = negative || (!t.empty() && t[0] == '+') ? t.substr(1) : t;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    }
    if (digits.empty() || digits.size() > 12 ||
        digits.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return std::nullopt;
    int64_t value = std::stoll(digits, nullptr, base);
    return negative ? -value : value;
}

int64_t Ranged(const std::string& text, int64_t min, int64_t max) {
    auto n = Number(text);
    if (!n)
        throw ValueError{Quoted(text) + " is not a number"};
    if (*n < min || *n > max)
        throw ValueError{Trim(text) + " is out of range (" + std::to_string(min) + " to " +
                         std::to_string(max) + ")"};
    return *n;
}

// Codes that settings may also give by name.
struct NamedCode {
    std::string_view Key;
    int64_t Max;
    std::vector<std::string> Names; // by code; may be shorter than Max + 1
};

const std::vector<NamedCode>& NamedCodes() {
    static const std::vector<NamedCode> codes = {
        {"DisplayMode", 1, {"desktop", "fullscreen"}},
        {"ResolutionCode", 255, {}},
        {"InterfaceKind", 1, {"classic", "skinned"}},
        {"BorderStyleCode", 4, {"none", "single", "sizeable", "tool", "sizeabletool"}},
        {"ToolbarPosition", 3, {"top", "left", "right", "bottom"}},
        {"SplashMode", 2, {"created", "click", "timed"}},
    };
    return codes;
}

struct Range {
    std::string_view Key;
    int64_t Min, Max;
};

// Sizes and positions: X windows are at most 32 767 pixels each way, and a
// window smaller than 100 x 100 cannot show a page.
constexpr Range kRanges[] = {
    {"ScreenWidth", 1, 32767},         {"ScreenHeight", 1, 32767},
    {"ScreenBitsPerPixel", 1, 64},     {"WindowWidth", 100, 32767},
    {"WindowHeight", 100, 32767},      {"ToolbarButtonWidth", 1, 32767},
    {"ToolbarButtonHeight", 1, 32767}, {"SplashDuration", 0, int64_t{24} * 60 * 60},
};
constexpr int64_t kMaxPosition = 32767;

uint32_t Code(const std::string& key, const std::string& text) {
    for (const NamedCode& c : NamedCodes()) {
        if (c.Key != key)
            continue;
        const std::string lower = Lower(Trim(text));
        for (size_t i = 0; i < c.Names.size(); ++i)
            if (lower == c.Names[i])
                return static_cast<uint32_t>(i);
        if (Number(text))
            return static_cast<uint32_t>(Ranged(text, 0, c.Max));
        std::string allowed = "0 to " + std::to_string(c.Max);
        if (!c.Names.empty())
            allowed += " or " + Join(c.Names);
        throw ValueError{Quoted(text) + " is not one of " + allowed};
    }
    return static_cast<uint32_t>(Ranged(text, 0, 0xFFFFFFFFLL));
}

uint8_t Flag(const std::string& text) {
    const std::string lower = Lower(Trim(text));
    if (lower == "true" || lower == "yes" || lower == "1" || lower == "on")
        return 1;
    if (lower == "false" || lower == "no" || lower == "0" || lower == "off")
        return 0;
    throw ValueError{Quoted(text) + " is not true or false"};
}

int32_t Colour(const std::string& text) {
    const std::string t = Trim(text);
    if (t.size() == 7 && t[0] == '#' &&
        t.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
        const auto rgb = static_cast<uint32_t>(std::stoul(t.substr(1), nullptr, 16));
        // Stored with red in the lowest byte.
        return static_cast<int32_t>(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
    }
    if (auto n = Number(t); n && *n >= INT32_MIN && *n <= 0xFFFFFFFFLL)
        return static_cast<int32_t>(static_cast<uint32_t>(*n));
    throw ValueError{Quoted(text) +
                     " is not a colour (#RRGGBB, or 0xAABBGGRR as stored: 0xFF0000NN is system colour NN)"};
}

std::vector<std::string> CommandNameList() {
    std::vector<std::string> names;
    for (unsigned code = 0; code < 256; ++code)
        if (auto n = book::CommandName(code); !n.empty())
            names.emplace_back(n);
    return names;
}

// A command by name ("Home") or by code (4).
uint32_t Command(const std::string& text, const char* what) {
    const std::string t = Trim(text);
    for (unsigned code = 0; code < 256; ++code)
        if (auto n = book::CommandName(code); !n.empty() && Lower(n) == Lower(t))
            return code;
    if (Number(t))
        return static_cast<uint32_t>(Ranged(t, 0, 255));
    const std::vector<std::string> names = CommandNameList();
    std::string message = std::string("unknown ") + what + " " + Quoted(t);
    if (std::string near = NearestName(t, names); !near.empty())
        message += "; did you mean " + Quoted(near) + "?";
    throw ValueError{message + " (known: " + Join(names) + ")"};
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ValueError{"cannot open " + path.string() + ": " + std::strerror(errno)};
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        throw ValueError{"cannot read " + path.string()};
    return std::move(buffer).str();
}

const std::string kPng("\x89PNG\r\n\x1a\n", 8);
const std::string kIco("\0\0\1\0", 4);

// A picture file, decoded as the reader decodes it, so that the reader
// never meets a picture it cannot show.
std::string FileOf(const fs::path& base, const std::string& name, std::string_view signature,
                   const char* kind, platform::Image::Format format) {
    const fs::path path = base / Trim(name);
    std::string bytes = ReadFile(path);
    if (bytes.compare(0, signature.size(), signature) != 0)
        throw ValueError{path.string() + " is not a " + kind + " file"};
    platform::Image picture;
    std::string why;
    if (!picture.Load(format, bytes, &why))
        throw ValueError{path.string() + ": the reader cannot show this picture: " + why};
    return bytes;
}

// Sets one field from its text; throws ValueError.
class FieldSetter {
public:
    FieldSetter(const book::TFieldDef& field, const fs::path& base)
        : field_(field), key_(field.SettingKey), base_(base) {}

    void operator()(std::string& member, const std::string& v) const { member = v; }
    void operator()(uint8_t& member, const std::string& v) const {
        member = field_.Encoding == book::TEncoding::Flag ? Flag(v) : static_cast<uint8_t>(Ranged(v, 0, 255));
    }
    void operator()(uint32_t& member, const std::string& v) const { member = Code(key_, v); }
    void operator()(int32_t& member, const std::string& v) const {
        if (field_.Encoding == book::TEncoding::Colour) {
            member = Colour(v);
            return;
        }
        for (const Range& r : kRanges)
            if (r.Key == key_) {
                member = static_cast<int32_t>(Ranged(v, r.Min, r.Max));
                return;
            }
        member = static_cast<int32_t>(Ranged(v, INT32_MIN, INT32_MAX));
    }
    void operator()(std::array<uint8_t, 8>& member, const std::string& v) const {
        auto parts = Split(v, ',');
        if (parts.size() != 8)
            throw ValueError{"eight byte values are expected, as 1,2,3,4,5,6,7,8"};
        for (size_t i = 0; i < 8; ++i)
            member[i] = static_cast<uint8_t>(Ranged(parts[i], 0, 255));
    }
    void operator()(pack::Rect& member, const std::string& v) const {
        auto parts = Split(v, ',');
        if (parts.size() != 4)
            throw ValueError{"left, top, right, bottom are expected, as 4, 20, 60, 44"};
        int32_t r[4];
        for (size_t i = 0; i < 4; ++i)
            r[i] = static_cast<int32_t>(Ranged(parts[i], -kMaxPosition, kMaxPosition));
        member = {r[0], r[1], r[2], r[3]};
    }
    void operator()(std::optional<std::string>& member, const std::string& v) const {
        member = FileOf(base_, v, kIco, "Windows icon", platform::Image::Format::Ico);
    }
    void operator()(std::vector<pack::Payload>& member, const std::string& v) const {
        member.clear();
        for (const auto& name : Split(v, ';')) {
            const fs::path path = base_ / Trim(name);
            member.emplace_back(ReadFile(path));
            // The reader's own check of a font it takes in.
            if (!platform::IsFontFile(path.string()))
                throw ValueError{path.string() + " is not a font file (TrueType, OpenType or Type 1)"};
        }
    }
    void operator()(pack::Payload& member, const std::string& v) const {
        member = FileOf(base_, v, kPng, "PNG", platform::Image::Format::Png);
    }
    void operator()(std::vector<pack::ToolbarButtonSpec>& member, const std::string& v) const {
        member.clear();
        for (const auto& item : Split(v, ',')) {
            pack::ToolbarButtonSpec button;
            auto colon = item.find(':');
            button.Kind = Command(item.substr(0, colon), "toolbar button");
            if (colon != std::string::npos)
                button.Bitmap = pack::Payload(FileOf(base_, item.substr(colon + 1), "BM", "Windows bitmap",
                                                     platform::Image::Format::Bmp));
            member.push_back(std::move(button));
        }
    }
    void operator()(std::vector<pack::SkinButtonSpec>& member, const std::string& v) const {
        member.clear();
        for (const auto& item : Split(v, ';')) {
            auto parts = Split(item, ':');
            if (parts.size() != 4)
                throw ValueError{"kind:left:top:image.png is expected, not " + Quoted(item)};
            pack::SkinButtonSpec button;
            button.Kind = Command(parts[0], "skin button");
            button.Left = static_cast<int32_t>(Ranged(parts[1], -kMaxPosition, kMaxPosition));
            button.Top = static_cast<int32_t>(Ranged(parts[2], -kMaxPosition, kMaxPosition));
            button.Image = FileOf(base_, parts[3], kPng, "PNG", platform::Image::Format::Png);
            member.push_back(std::move(button));
        }
    }

private:
    const book::TFieldDef& field_;
    std::string key_;
    fs::path base_;
};

size_t Distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const bool same = g_ascii_tolower(a[i - 1]) == g_ascii_tolower(b[j - 1]);
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

std::string NearestName(std::string_view word, const std::vector<std::string>& names) {
    std::string best;
    size_t bestDistance = std::max<size_t>(2, word.size() / 3) + 1;
    for (const std::string& n : names) {
        const size_t d = Distance(word, n);
        if (d < bestDistance) {
            bestDistance = d;
            best = n;
        }
    }
    return best;
}

std::string EscapeValue(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            // Spaces inside a value stand as they are; at its ends they would
            // be trimmed away.
            out += i == 0 || i + 1 == value.size() ? "\\s" : " ";
            break;
        default:
            out += c;
        }
    }
    return out;
}

SettingsText ParseSettingsText(std::string_view text) {
    SettingsText result;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        const char* end = nullptr;
        g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end);
        const int line = 1 + static_cast<int>(std::count(text.data(), end, '\n'));
        result.Errors.emplace_back(line, "the file is not UTF-8 text");
        return result;
    }
    std::string group;
    bool sawBook = false;
    std::map<std::string, int> seen;
    int number = 0;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = Trim(text.substr(at, end - at));
        at = end + 1;
        ++number;
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']' || line.size() < 3) {
                result.Errors.emplace_back(number, "a group name is written [Book]");
                continue;
            }
            group = line.substr(1, line.size() - 2);
            if (group == "Book")
                sawBook = true;
            else
                result.Errors.emplace_back(number,
                                           "group [" + group + "] is not read: settings go in [Book]");
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            result.Errors.emplace_back(number, "not a setting: KEY=VALUE is expected, not " + Quoted(line));
            continue;
        }
        const std::string key = Trim(line.substr(0, equals));
        if (group.empty()) {
            result.Errors.emplace_back(number,
                                       key + ": settings go in a [Book] group, which must come first");
            continue;
        }
        if (group != "Book")
            continue;
        if (key.empty()) {
            result.Errors.emplace_back(number, "a setting without a key");
            continue;
        }
        std::string value;
        const std::string raw = Trim(line.substr(equals + 1));
        bool bad = false;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\') {
                value += raw[i];
                continue;
            }
            const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
            ++i;
            switch (next) {
            case 's':
                value += ' ';
                break;
            case 'n':
                value += '\n';
                break;
            case 't':
                value += '\t';
                break;
            case 'r':
                value += '\r';
                break;
            case '\\':
                value += '\\';
                break;
            default:
                bad = true;
            }
        }
        if (bad) {
            result.Errors.emplace_back(number, key + ": a backslash starts \\s, \\n, \\t, \\r or \\\\ only");
            continue;
        }
        if (auto [it, fresh] = seen.emplace(key, number); !fresh) {
            result.Errors.emplace_back(number, key + ": set twice (first on line " +
                                                   std::to_string(it->second) + ")");
            continue;
        }
        result.Entries.push_back({key, std::move(value), number});
    }
    if (!sawBook)
        result.Errors.emplace_back(0, "no [Book] group");
    return result;
}

BookSettings DefaultSettings() {
    BookSettings d;
    pack::BookSpec& s = d.Book;
    s.WindowWidth = 1000;
    s.WindowHeight = 720;
    s.BorderStyleCode = 2;
    s.ShowSystemMenu = s.ShowMaximizeButton = s.ShowMinimizeButton = 1;
    s.ToolbarVisible = 1;
    s.ToolbarPosition = 0;
    s.ToolbarFlat = 1;
    s.ToolbarButtonWidth = 24;
    s.ToolbarButtonHeight = 24;
    s.ToolbarColor = static_cast<int32_t>(0xFF00000F); // the system's button face
    for (uint32_t kind : {book::cmdBack, book::cmdForward, book::cmdHome, book::cmdRefresh, book::cmdFind,
                          book::cmdPrint, book::cmdClose})
        s.ToolbarButtons.push_back({kind, std::nullopt});
    s.RememberLastPage = 1;
    return d;
}

void ApplySettings(const SettingsText& text, const std::string& fileName, const fs::path& base,
                   BookSettings& settings, std::vector<std::string>& errors) {
    auto report = [&](int line, const std::string& message) {
        errors.push_back(fileName + ":" + std::to_string(line) + ": " + message);
    };
    for (const auto& [line, message] : text.Errors)
        report(line, message);

    std::vector<std::string> known;
    for (const book::TFieldDef& f : book::kContainerFields)
        known.emplace_back(f.SettingKey);
    known.emplace_back("StartPage");
    known.emplace_back("CodePage");

    for (const SettingsEntry& e : text.Entries) {
        settings.KeyLines.emplace_back(e.Key, e.Line);
        try {
            if (e.Key == "StartPage") {
                settings.StartPage = Trim(e.Value);
                if (!settings.StartPage.empty() && settings.StartPage[0] != '/')
                    settings.StartPage.insert(0, 1, '/');
                settings.StartPageLine = e.Line;
                settings.TextLines.emplace_back(e.Key, e.Line);
                continue;
            }
            if (e.Key == "CodePage") {
                settings.CodePage = static_cast<int>(Ranged(e.Value, 1, 65535));
                continue;
            }
            const book::TFieldDef* field = nullptr;
            for (const book::TFieldDef& f : book::kContainerFields)
                if (f.SettingKey == e.Key)
                    field = &f;
            if (field == nullptr) {
                std::string message = "unknown key " + Quoted(e.Key);
                if (std::string near = NearestName(e.Key, known); !near.empty())
                    message += "; did you mean " + Quoted(near) + "?";
                report(e.Line, message);
                continue;
            }
            if (field->Encoding == book::TEncoding::String)
                settings.TextLines.emplace_back(e.Key, e.Line);
            const FieldSetter set(*field, base);
            book::WithField(settings.Book, field->Id, [&](auto& member) { set(member, e.Value); });
        } catch (const ValueError& error) {
            report(e.Line, e.Key + ": " + error.Message);
        }
    }
}

} // namespace tools
