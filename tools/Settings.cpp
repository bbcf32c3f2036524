/*
 * Turns the text of a [Book] settings file into a BookSettings, and describes the same keys as
 * plain help and as a roff manual page. ParseSettingsText splits the text into entries with their
 * line numbers; ApplySettings lays these over what DefaultSettings gives, finds a key in
 * book::kContainerFields and converts its text by the type of the field's member. A value that
 * does not convert throws ValueError, which ApplySettings turns into a file:line message before it
 * goes on to the next entry. The help is built from the same field table, NamedCodes and kRanges
 * that the conversion uses, so a limit changed there changes in both.
 */
#include "tools/Settings.h"

#include "book/CommandNames.h"
#include "book/Fields.h"
#include "platform/FontFile.h"
#include "platform/Image.h"
#include "platform/Translation.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <glib.h>
#include <map>
#include <set>
#include <sstream>
#include <type_traits>

namespace fs = std::filesystem;
using platform::Tr;

namespace tools {
namespace {

// Strips spaces, tabs and carriage returns, so a file with CRLF line ends reads like one with LF.
// A line feed is not stripped: one that a value got from \n stays, even at its end.
std::string Trim(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t\r");
    // Text of blanks alone gives an empty string; without this test the npos in first would make
    // substr throw.
    if (first == std::string_view::npos)
        return {};
    const size_t last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

// Folds ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass
// unchanged.
std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    return out;
}

std::string Quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// Cuts text at sep, trims the pieces and drops the empty ones, so "Back, , Home," gives two parts
// and an empty value gives none. Callers that need a fixed number of parts check the count
// themselves.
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
    // Not derived from std::exception: the handler in ApplySettings catches it by its own type,
    // and a helper that throws it must be called from within that try block.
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
    // Twelve digits are at most 48 bits in hexadecimal and under 10^12 in decimal, so stoll cannot
    // overflow. The digit check comes first because stoll would stop at a stray character instead
    // of refusing it, reading "12px" as 12.
    if (digits.empty() || digits.size() > 12 ||
        digits.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return std::nullopt;
    int64_t value = std::stoll(digits, nullptr, base);
    return negative ? -value : value;
}

// Both limits are allowed values. With 100 to 32767, "99" is refused as out of range and "wide" as
// not a number, so the author learns which of the two went wrong.
int64_t Ranged(const std::string& text, int64_t min, int64_t max) {
    auto n = Number(text);
    if (!n)
        throw ValueError{platform::Format(Tr("%s is not a number"), Quoted(text))};
    if (*n < min || *n > max)
        throw ValueError{platform::Format(Tr("%s is out of range (%s to %s)"), Trim(text), min, max)};
    return *n;
}

// Codes that settings may also give by name.
struct NamedCode {
    // Key must equal the field's SettingKey. The names are in lower case because Code lowers the
    // author's text before it compares, and a name's place in the list is the code it stands for.
    std::string_view Key;
    int64_t Max;
    std::vector<std::string> Names; // by code; may be shorter than Max + 1
};

// Used both ways: Code turns a name into its number, DefaultText and When turn a number into its
// name, and Allowed lists the names. Inserting a name in the middle would change the codes of
// those after it.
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

// Limits for int32_t fields by setting key, both ends included. FieldSetter applies them and
// Allowed prints them; a key without an entry here may take the whole int32_t range.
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
// Bounds rectangles and skin button positions in both directions, so a left or top edge may be
// negative.
constexpr int64_t kMaxPosition = 32767;

// Converts the text for a uint32_t field. A key listed in NamedCodes takes one of its names in any
// letter case, or a number from 0 to Max: "Tool" and "3" both give 3 for BorderStyleCode. A key
// that is not listed takes any 32-bit number.
uint32_t Code(const std::string& key, const std::string& text) {
    for (const NamedCode& c : NamedCodes()) {
        if (c.Key != key)
            continue;
        const std::string lower = Lower(Trim(text));
        for (size_t i = 0; i < c.Names.size(); ++i)
            if (lower == c.Names[i])
                return static_cast<uint32_t>(i);
        // A number outside the range gets Ranged's message with the limits; the message below,
        // which lists the names, is left for text that is not a number at all.
        if (Number(text))
            return static_cast<uint32_t>(Ranged(text, 0, c.Max));
        throw ValueError{
            c.Names.empty()
                ? platform::Format(Tr("%s is not one of 0 to %s"), Quoted(text), c.Max)
                : platform::Format(Tr("%s is not one of 0 to %s or %s"), Quoted(text), c.Max, Join(c.Names))};
    }
    return static_cast<uint32_t>(Ranged(text, 0, 0xFFFFFFFFLL));
}

// Gives exactly 1 or 0 for the accepted words in any letter case. Other numbers, such as 2, are
// refused rather than taken as true.
uint8_t Flag(const std::string& text) {
    const std::string lower = Lower(Trim(text));
    if (lower == "true" || lower == "yes" || lower == "1" || lower == "on")
        return 1;
    if (lower == "false" || lower == "no" || lower == "0" || lower == "off")
        return 0;
    throw ValueError{platform::Format(Tr("%s is not true or false"), Quoted(text))};
}

// Takes #RRGGBB or the stored number itself. In the first form the top byte stays 0, while a
// system colour has 0xFF there and so can be written only as a number.
int32_t Colour(const std::string& text) {
    const std::string t = Trim(text);
    if (t.size() == 7 && t[0] == '#' &&
        t.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
        // Red and blue change places and green stays: #D4D0C8 is read as 0xD4D0C8 and stored as
        // 0x00C8D0D4.
        const auto rgb = static_cast<uint32_t>(std::stoul(t.substr(1), nullptr, 16));
        // Stored with red in the lowest byte.
        return static_cast<int32_t>(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
    }
    // The range covers the signed and the unsigned reading of the same 32 bits, so 0xFF00000F and
    // -16777201 give the same value. The cast goes through uint32_t to keep those bits.
    if (auto n = Number(t); n && *n >= INT32_MIN && *n <= 0xFFFFFFFFLL)
        return static_cast<int32_t>(static_cast<uint32_t>(*n));
    throw ValueError{platform::Format(
        Tr("%s is not a colour (#RRGGBB, or 0xAABBGGRR as stored: 0xFF0000NN is system colour NN)"),
        Quoted(text))};
}

// The names in the order of their codes, leaving out codes for which CommandName gives an empty
// name. Used for the suggestions in messages and for the help.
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
    // Reached only for text that is neither a name nor a number. The message lists the known names
    // and puts the nearest one first when there is one close enough.
    const std::vector<std::string> names = CommandNameList();
    const std::string near = NearestName(t, names);
    throw ValueError{near.empty()
                         ? platform::Format(Tr("unknown %s %s (known: %s)"), what, Quoted(t), Join(names))
                         : platform::Format(Tr("unknown %s %s; did you mean %s? (known: %s)"), what,
                                            Quoted(t), Quoted(near), Join(names))};
}

// Reads the whole file as bytes, without line-end conversion. An empty file gives an empty string,
// not an error; the callers' checks of the contents decide about it.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ValueError{platform::Format(Tr("cannot open %s: %s"), path.string(), std::strerror(errno))};
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        throw ValueError{platform::Format(Tr("cannot read %s"), path.string())};
    return std::move(buffer).str();
}

// The lengths are given because the icon signature holds zero bytes: built from the literal alone,
// kIco would end at the first of them and be empty, and an empty signature matches any file.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);
const std::string kIco("\0\0\1\0", 4);

// A picture file, decoded as the reader decodes it, so that the reader
// never meets a picture it cannot show.
std::string FileOf(const fs::path& base, const std::string& name, std::string_view signature,
                   const char* kind, platform::Image::Format format) {
    // A relative name is taken from base. An absolute one replaces base, as the path operator /
    // does.
    const fs::path path = base / Trim(name);
    std::string bytes = ReadFile(path);
    // The signature is compared before decoding, so a file of the wrong kind gets a message that
    // names the kind expected. A file shorter than the signature does not compare equal and is
    // refused too.
    if (bytes.compare(0, signature.size(), signature) != 0)
        throw ValueError{platform::Format(Tr("%s is not a %s file"), path.string(), kind)};
    platform::Image picture;
    std::string why;
    // The decoded picture is dropped; only the file's bytes go into the book. Decoding here is a
    // test whose reason for failing is passed on to the author.
    if (!picture.Load(format, bytes, &why))
        throw ValueError{
            platform::Format(Tr("%s: the reader cannot show this picture: %s"), path.string(), why)};
    return bytes;
}

// Sets one field from its text; throws ValueError.
class FieldSetter {
public:
    FieldSetter(const book::TFieldDef& field, const fs::path& base)
        : field_(field), key_(field.SettingKey), base_(base) {}

    void operator()(std::string& member, const std::string& v) const { member = v; }
    void operator()(uint8_t& member, const std::string& v) const {
        // Flags and plain bytes share uint8_t, and only the encoding tells them apart: "yes" is
        // good for a flag and an error for a byte, which in turn may be up to 255.
        member = field_.Encoding == book::TEncoding::Flag ? Flag(v) : static_cast<uint8_t>(Ranged(v, 0, 255));
    }
    void operator()(uint32_t& member, const std::string& v) const { member = Code(key_, v); }
    void operator()(int32_t& member, const std::string& v) const {
        // Colours are int32_t as well and must leave before the range lookup, since they accept
        // numbers above INT32_MAX.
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
        // The count is checked before any byte is written, so a list of the wrong length leaves
        // the member as it was.
        if (parts.size() != 8)
            throw ValueError{Tr("eight byte values are expected, as 1,2,3,4,5,6,7,8")};
        for (size_t i = 0; i < 8; ++i)
            member[i] = static_cast<uint8_t>(Ranged(parts[i], 0, 255));
    }
    void operator()(pack::Rect& member, const std::string& v) const {
        auto parts = Split(v, ',');
        if (parts.size() != 4)
            throw ValueError{Tr("left, top, right, bottom are expected, as 4, 20, 60, 44")};
        // The four edges are gathered first and assigned together, so a bad third number does not
        // leave a rectangle half changed. That right lies beyond left, or bottom below top, is not
        // checked here.
        int32_t r[4];
        for (size_t i = 0; i < 4; ++i)
            r[i] = static_cast<int32_t>(Ranged(parts[i], -kMaxPosition, kMaxPosition));
        member = {r[0], r[1], r[2], r[3]};
    }
    void operator()(std::optional<std::string>& member, const std::string& v) const {
        member = FileOf(base_, v, kIco, Tr("Windows icon"), platform::Image::Format::Ico);
    }
    void operator()(std::vector<pack::Payload>& member, const std::string& v) const {
        // A value replaces the list instead of adding to it, so an empty value means no fonts.
        member.clear();
        for (const auto& name : Split(v, ';')) {
            const fs::path path = base_ / Trim(name);
            // The file is read first, so one that cannot be opened is reported with the system's
            // reason and not as a wrong font format. IsFontFile takes the path and not the bytes
            // just read.
            member.emplace_back(ReadFile(path));
            // The reader's own check of a font it takes in.
            if (!platform::IsFontFile(path.string()))
                throw ValueError{platform::Format(Tr("%s is not a font file (TrueType, OpenType or Type 1)"),
                                                  path.string())};
        }
    }
    void operator()(pack::Payload& member, const std::string& v) const {
        member = FileOf(base_, v, kPng, "PNG", platform::Image::Format::Png);
    }
    void operator()(std::vector<pack::ToolbarButtonSpec>& member, const std::string& v) const {
        // The defaults already hold toolbar buttons. Without this the author's buttons would be
        // added after them, and an empty value could not give a toolbar without buttons.
        member.clear();
        for (const auto& item : Split(v, ',')) {
            pack::ToolbarButtonSpec button;
            // Only the first colon divides, so the picture's name may hold more of them, but no
            // comma, which ends the item. Without a colon colon is npos, substr takes the whole
            // item as the command, and Bitmap stays unset.
            auto colon = item.find(':');
            button.Kind = Command(item.substr(0, colon), Tr("toolbar button"));
            if (colon != std::string::npos)
                button.Bitmap = pack::Payload(FileOf(base_, item.substr(colon + 1), "BM",
                                                     Tr("Windows bitmap"), platform::Image::Format::Bmp));
            member.push_back(std::move(button));
        }
    }
    void operator()(std::vector<pack::SkinButtonSpec>& member, const std::string& v) const {
        member.clear();
        for (const auto& item : Split(v, ';')) {
            // Exactly four parts: "Close:600:4:art/close.png" gives the command, left 600, top 4
            // and the picture. Split drops empty parts, so a position left out makes three parts
            // and is refused, as is a picture name with a colon in it.
            auto parts = Split(item, ':');
            if (parts.size() != 4)
                throw ValueError{
                    platform::Format(Tr("kind:left:top:image.png is expected, not %s"), Quoted(item))};
            pack::SkinButtonSpec button;
            button.Kind = Command(parts[0], Tr("skin button"));
            button.Left = static_cast<int32_t>(Ranged(parts[1], -kMaxPosition, kMaxPosition));
            button.Top = static_cast<int32_t>(Ranged(parts[2], -kMaxPosition, kMaxPosition));
            button.Image = FileOf(base_, parts[3], kPng, "PNG", platform::Image::Format::Png);
            member.push_back(std::move(button));
        }
    }

private:
    // A reference, so the field definition must outlive the setter. ApplySettings passes an entry
    // of the field table and keeps the setter for one setting only.
    const book::TFieldDef& field_;
    std::string key_;
    fs::path base_;
};

// The edit distance: the least number of bytes inserted, removed or replaced to turn a into b,
// with ASCII letter case ignored. "Hme" and "Home" are 1 apart, "Titel" and "Title" 2, since
// swapped letters count as two replacements.
size_t Distance(std::string_view a, std::string_view b) {
    // One row of the distance table is enough. Before row i, row[j] is the distance from the first
    // i - 1 bytes of a to the first j of b; the row for an empty a is simply j.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // row[j] is about to be overwritten, but the next column needs its old value as the
            // diagonal, so it is kept here and handed on at the end of the step.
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
    // One more than the largest distance accepted, because the test below is strict. Words of up
    // to 8 bytes may differ by 2, a word of 12 by 4; a name farther off is no useful suggestion,
    // and the result is then empty.
    size_t bestDistance = std::max<size_t>(2, word.size() / 3) + 1;
    for (const std::string& n : names) {
        const size_t d = Distance(word, n);
        // Strictly less, so among equally near names the first in the list wins.
        if (d < bestDistance) {
            bestDistance = d;
            best = n;
        }
    }
    return best;
}

// The inverse of the unescaping in ParseSettingsText: a value written this way after KEY= reads
// back as the same bytes. An escape added here must be added there too, and to the manual page's
// description.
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

// Works on the form of the text alone: which keys exist and what their values may be is left to
// ApplySettings. Faulty lines go to Errors and reading goes on, so Entries holds the good lines
// even when there are errors.
SettingsText ParseSettingsText(std::string_view text) {
    SettingsText result;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        const char* end = nullptr;
        g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end);
        const int line = 1 + static_cast<int>(std::count(text.data(), end, '\n'));
        result.Errors.emplace_back(line, Tr("the file is not UTF-8 text"));
        return result;
    }
    std::string group;
    bool sawBook = false;
    std::map<std::string, int> seen;
    int number = 0;
    size_t at = 0;
    // The <= lets an empty text, or the empty rest after a final line feed, pass once as an empty
    // line, which is skipped. A last line without a line feed sets end to the size, so at goes
    // past it and the loop ends.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = Trim(text.substr(at, end - at));
        at = end + 1;
        ++number;
        // A comment mark counts only at the start of a line. Inside a value # and ; are ordinary
        // characters, which colours and font lists need.
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // The shortest group name is three characters, as in [x], so [] is refused. After a
            // malformed line the group before it stays in force.
            if (line.back() != ']' || line.size() < 3) {
                result.Errors.emplace_back(number, Tr("a group name is written [Book]"));
                continue;
            }
            // The name is compared as it stands, in letter case and inner spaces. A second [Book]
            // goes on with the first, and a key set in both counts as set twice.
            group = line.substr(1, line.size() - 2);
            if (group == "Book")
                sawBook = true;
            else
                result.Errors.emplace_back(
                    number, platform::Format(Tr("group [%s] is not read: settings go in [Book]"), group));
            continue;
        }
        // The first equals sign divides, so a value may hold more of them: a=b=c gives the key a
        // and the value b=c.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            result.Errors.emplace_back(
                number, platform::Format(Tr("not a setting: KEY=VALUE is expected, not %s"), Quoted(line)));
            continue;
        }
        const std::string key = Trim(line.substr(0, equals));
        if (group.empty()) {
            result.Errors.emplace_back(
                number,
                platform::Format(Tr("%s: settings go in a [Book] group, which must come first"), key));
            continue;
        }
        // The foreign group was reported at its heading, so its lines are passed over without a
        // message each.
        if (group != "Book")
            continue;
        if (key.empty()) {
            result.Errors.emplace_back(number, Tr("a setting without a key"));
            continue;
        }
        std::string value;
        // Trimmed before the escapes are undone: blanks around the value go, while a space written
        // as \s at its end stays.
        const std::string raw = Trim(line.substr(equals + 1));
        bool bad = false;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\') {
                value += raw[i];
                continue;
            }
            // A backslash at the very end has no partner; the zero stands in for it and falls to
            // the default case as an error.
            const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
            // The character after the backslash is used up with it. So in a\\n the two backslashes
            // make one, and the n that follows is a plain letter, not a line break.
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
        // One message a line however many bad escapes it holds. The key is not put into seen, so a
        // later good line for it is not called a repeat.
        if (bad) {
            result.Errors.emplace_back(
                number, platform::Format(Tr("%s: a backslash starts \\s, \\n, \\t, \\r or \\\\ only"), key));
            continue;
        }
        // emplace leaves an existing entry alone, so the first line's number is kept for the
        // message and the first value is the one that counts. Keys are compared with their letter
        // case.
        if (auto [it, fresh] = seen.emplace(key, number); !fresh) {
            result.Errors.emplace_back(
                number, platform::Format(Tr("%s: set twice (first on line %s)"), key, it->second));
            continue;
        }
        result.Entries.push_back({key, std::move(value), number});
    }
    if (!sawBook)
        result.Errors.emplace_back(0, Tr("no [Book] group"));
    return result;
}

// The one place for defaults that differ from a fresh BookSpec. SettingsHelp reads them from here
// as well, so a change shows in the help without further work.
BookSettings DefaultSettings() {
    BookSettings d;
    pack::BookSpec& s = d.Book;
    s.WindowWidth = 1000;
    s.WindowHeight = 720;
    // The codes are places in the NamedCodes lists: 2 is "sizeable" here, and 0 for
    // ToolbarPosition below is "top".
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

// Changes settings in place, so the caller passes the defaults first. Messages are added to
// errors, the parser's before those about values, hence not strictly in line order. After an error
// the other settings are still applied; the caller has to look at errors before it uses the
// result.
void ApplySettings(const SettingsText& text, const std::string& fileName, const fs::path& base,
                   BookSettings& settings, std::vector<std::string>& errors) {
    auto report = [&](int line, const std::string& message) {
        errors.push_back(fileName + ":" + std::to_string(line) + ": " + message);
    };
    for (const auto& [line, message] : text.Errors)
        report(line, message);

    // The candidates for "did you mean". StartPage and CodePage are not in the field table, so
    // they are added by hand here, handled by hand in the loop below and described by hand in
    // SettingsHelp; another such key needs all three.
    std::vector<std::string> known;
    for (const book::TFieldDef& f : book::kContainerFields)
        known.emplace_back(f.SettingKey);
    known.emplace_back("StartPage");
    known.emplace_back("CodePage");

    for (const SettingsEntry& e : text.Entries) {
        // Noted before the value is converted, so even a key that is unknown or has a bad value
        // has its line here.
        settings.KeyLines.emplace_back(e.Key, e.Line);
        try {
            if (e.Key == "StartPage") {
                settings.StartPage = Trim(e.Value);
                // Page names start with a slash: "index.html" becomes "/index.html". An empty
                // value stays empty instead of turning into "/".
                if (!settings.StartPage.empty() && settings.StartPage[0] != '/')
                    settings.StartPage.insert(0, 1, '/');
                settings.StartPageLine = e.Line;
                // TextLines keeps only the keys whose values are text: the start page here and the
                // String fields below.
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
                const std::string near = NearestName(e.Key, known);
                report(e.Line, near.empty() ? platform::Format(Tr("unknown key %s"), Quoted(e.Key))
                                            : platform::Format(Tr("unknown key %s; did you mean %s?"),
                                                               Quoted(e.Key), Quoted(near)));
                continue;
            }
            if (field->Encoding == book::TEncoding::String)
                settings.TextLines.emplace_back(e.Key, e.Line);
            const FieldSetter set(*field, base);
            // The lambda is generic because the members differ in type; each type gives its own
            // instance, and through it the matching overload of FieldSetter.
            book::WithField(settings.Book, field->Id, [&](auto& member) { set(member, e.Value); });
        } catch (const ValueError& error) {
            // Caught for one entry at a time, so a bad value costs only its own setting and the
            // loop goes on.
            report(e.Line, e.Key + ": " + error.Message);
        }
    }
}

} // namespace tools

namespace tools {
namespace {

// What each field means to an author. A field added to the table without a
// meaning here does not compile (the switch has no default).
const char* Meaning(book::TFieldId id) {
    using book::TFieldId;
    // These texts go into both the plain help, which wraps them at spaces, and the manual page,
    // which escapes them. They must therefore be plain text without line breaks.
    switch (id) {
    case TFieldId::BookGuid:
        return "The book's identity: the reader keys its stored state (last page, web storage) on it. "
               "Derived from the title and the names at the folder's top level when left out; set it to keep "
               "readers' state across editions that change those.";
    case TFieldId::Reserved3:
        return "Reserved; the packer writes the book's code-page mark here.";
    case TFieldId::Title:
        return "The book's title: the window's caption and the About box. Defaults to the folder's name.";
    case TFieldId::AuthorName:
        return "The author's name, shown in the About box.";
    case TFieldId::Description:
        return "A description of the book, shown in the About box.";
    case TFieldId::AuthorEmail:
        return "The author's e-mail address, shown in the About box as a mail link.";
    case TFieldId::AuthorWebsite:
        return "The author's web site, shown in the About box as a link.";
    case TFieldId::BookIcon:
        return "The window's icon: a Windows icon file (.ico), relative to the settings file.";
    case TFieldId::DisplayMode:
        return "The ordinary desktop, or full screen at the resolution of ResolutionCode.";
    case TFieldId::ResolutionCode:
        return "The full-screen resolution: 0 640x480x16, 1 800x600x16, 2 1024x768x16, 3 ScreenWidth x "
               "ScreenHeight x ScreenBitsPerPixel, 5 to 7 the same at 24 bits, 9 to 11 at 32 bits.";
    case TFieldId::ScreenWidth:
        return "Full-screen width in pixels.";
    case TFieldId::ScreenHeight:
        return "Full-screen height in pixels.";
    case TFieldId::ScreenBitsPerPixel:
        return "Full-screen colour depth in bits per pixel.";
    case TFieldId::FontStreams:
        return "Fonts the book's pages use (TrueType, OpenType or Type 1 files), separated by \";\", "
               "relative "
               "to the settings file; seen by the reader alone while the book is open.";
    case TFieldId::InterfaceKind:
        return "A classic window with a toolbar, or a skinned window drawn from SkinImage.";
    case TFieldId::Maximized:
        return "The window fills the work area instead of having WindowWidth x WindowHeight.";
    case TFieldId::WindowWidth:
        return "Outer width of the window in pixels.";
    case TFieldId::WindowHeight:
        return "Outer height of the window in pixels.";
    case TFieldId::BorderStyleCode:
        return "The window's border.";
    case TFieldId::ShowSystemMenu:
        return "The border carries the window menu.";
    case TFieldId::ShowMaximizeButton:
        return "The border carries the maximize button.";
    case TFieldId::ShowMinimizeButton:
        return "The border carries the minimize button.";
    case TFieldId::ToolbarVisible:
        return "The toolbar is shown.";
    case TFieldId::ToolbarPosition:
        return "Where the toolbar stands.";
    case TFieldId::ToolbarFlat:
        return "Flat toolbar buttons.";
    case TFieldId::ToolbarButtonWidth:
        return "Width of a toolbar button in pixels.";
    case TFieldId::ToolbarButtonHeight:
        return "Height of a toolbar button in pixels.";
    case TFieldId::ToolbarColor:
        return "The toolbar's colour: #RRGGBB, or 0xAABBGGRR as stored, where 0xFF0000NN is the system "
               "colour NN (0xFF00000F the button face).";
    case TFieldId::ToolbarButtons:
        return "The toolbar's buttons, separated by \",\": a command, optionally \":\" and a Windows bitmap "
               "(.bmp, its lower-left pixel's colour transparent) relative to the settings file.";
    case TFieldId::SkinImage:
        return "The PNG picture that is the whole skinned window; its transparent pixels are not part of "
               "the window.";
    case TFieldId::BrowserRect:
        return "The page's area in the skinned window: left, top, right, bottom, in pixels of the picture.";
    case TFieldId::SkinButtons:
        return "The skinned window's buttons, separated by \";\": command:left:top:picture.png, the picture "
               "relative to the settings file. A button needs a visible pixel outside BrowserRect.";
    case TFieldId::Reserved38:
    case TFieldId::Reserved39:
    case TFieldId::Reserved53:
    case TFieldId::Reserved58:
    case TFieldId::Reserved59:
    case TFieldId::Reserved60:
        return "Reserved: holds nothing of the book's; kept so that an unpacked book packs again to the "
               "same bytes.";
    case TFieldId::DisableContextMenu:
        return "Right-click shows no menu, only ContextMenuMessage when it is set.";
    case TFieldId::DisableCopy:
        return "Selecting and copying text are refused.";
    case TFieldId::DisableViewSource:
        return "The page's menu has no command to view its source.";
    case TFieldId::DisablePrint:
        return "Printing is refused.";
    case TFieldId::ContextMenuMessage:
        return "What right-click shows while DisableContextMenu is set.";
    case TFieldId::SplashEnabled:
        return "A splash picture is shown at start.";
    case TFieldId::SplashMode:
        return "How the splash closes: when the window has been made, on a click, or after SplashDuration.";
    case TFieldId::SplashDuration:
        return "How long the splash stays, in seconds.";
    case TFieldId::SplashImage:
        return "The splash's PNG picture, relative to the settings file.";
    case TFieldId::ShowOpeningMessage:
        return "OpeningMessage is shown when the book opens.";
    case TFieldId::OpeningMessage:
        return "The opening message; addresses and e-mail addresses in it become links.";
    case TFieldId::StayOnTop:
        return "The window stays above other windows.";
    case TFieldId::DisableScreenSaver:
        return "The screen saver is held off while the book is open.";
    case TFieldId::RememberLastPage:
        return "The book opens again at the last page viewed.";
    case TFieldId::ShowClosingMessage:
        return "ClosingMessage is shown when the book closes.";
    case TFieldId::ClosingMessage:
        return "The closing message.";
    case TFieldId::EscapeCloses:
        return "The Escape key closes the book.";
    case TFieldId::None:
        break;
    }
    // Reached for None, which has no meaning to show.
    return "";
}

// The short word shown in parentheses after a key in both forms of the help. It follows the
// encoding and not the member's type, so a flag and a byte, both uint8_t, are named differently.
const char* TypeOf(book::TEncoding e) {
    switch (e) {
    case book::TEncoding::String:
        return "text";
    case book::TEncoding::Flag:
        return "flag";
    case book::TEncoding::Byte:
        return "byte";
    case book::TEncoding::Code32:
        return "code";
    case book::TEncoding::Int32:
        return "number";
    case book::TEncoding::Colour:
        return "colour";
    case book::TEncoding::Icon:
        return "icon file";
    case book::TEncoding::Fonts:
        return "font files";
    case book::TEncoding::Png:
        return "PNG file";
    case book::TEncoding::Rect:
        return "rectangle";
    case book::TEncoding::Bytes8:
        return "eight bytes";
    case book::TEncoding::ToolbarButtons:
        return "toolbar buttons";
    case book::TEncoding::SkinButtons:
        return "skin buttons";
    }
    return "";
}

// A value as a settings file writes it.
struct DefaultText {
    const book::TFieldDef& Field;
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(uint8_t v) const {
        return Field.Encoding == book::TEncoding::Flag ? (v ? "true" : "false") : std::to_string(v);
    }
    std::string operator()(uint32_t v) const {
        // A code beyond the named ones is shown as its number, which Code accepts as well.
        for (const NamedCode& c : NamedCodes())
            if (c.Key == Field.SettingKey && v < c.Names.size())
                return c.Names[v];
        return std::to_string(v);
    }
    std::string operator()(int32_t v) const {
        if (Field.Encoding != book::TEncoding::Colour)
            return std::to_string(v);
        char hex[16];
        // Eight digits with the system colour mark in front: the default toolbar colour shows as
        // 0xFF00000F and not as a negative number.
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(v));
        return hex;
    }
    std::string operator()(const std::array<uint8_t, 8>& v) const {
        std::string out;
        for (uint8_t b : v)
            out += (out.empty() ? "" : ",") + std::to_string(b);
        return out;
    }
    std::string operator()(const pack::Rect& r) const {
        return std::to_string(r.Left) + ", " + std::to_string(r.Top) + ", " + std::to_string(r.Right) + ", " +
               std::to_string(r.Bottom);
    }
    std::string operator()(const std::vector<pack::ToolbarButtonSpec>& buttons) const {
        std::string out;
        // Only the commands are written, not the buttons' bitmaps, which are unset in the
        // defaults.
        for (const auto& b : buttons)
            out += (out.empty() ? "" : ", ") + std::string(book::CommandName(b.Kind));
        return out;
    }
    // Files: none unless given.
    template <typename T> std::string operator()(const T&) const { return {}; }
};

// Looks in the same tables as the conversion, the narrowest first: named codes, then kRanges, then
// what the encoding allows. DisplayMode gives "desktop (0), fullscreen (1), or 0 to 1",
// WindowWidth "100 to 32767". Text and file fields give an empty string, and the help then has no
// line of values.
std::string Allowed(const book::TFieldDef& f) {
    for (const NamedCode& c : NamedCodes())
        if (c.Key == f.SettingKey) {
            std::string names;
            for (size_t i = 0; i < c.Names.size(); ++i)
                names += (i ? ", " : "") + c.Names[i] + " (" + std::to_string(i) + ")";
            return names.empty() ? "0 to " + std::to_string(c.Max)
                                 : names + ", or 0 to " + std::to_string(c.Max);
        }
    for (const Range& r : kRanges)
        if (r.Key == f.SettingKey)
            return std::to_string(r.Min) + " to " + std::to_string(r.Max);
    switch (f.Encoding) {
    case book::TEncoding::Flag:
        return "true or false (yes/no, on/off, 1/0)";
    case book::TEncoding::Byte:
        return "0 to 255";
    case book::TEncoding::Code32:
        return "0 to 4294967295 (the lowest byte counts)";
    case book::TEncoding::Int32:
        return "-2147483648 to 2147483647";
    case book::TEncoding::Colour:
        return "#RRGGBB, or 0xAABBGGRR";
    case book::TEncoding::Rect:
        return "four numbers, -" + std::to_string(kMaxPosition) + " to " + std::to_string(kMaxPosition);
    case book::TEncoding::Bytes8:
        return "eight numbers 0 to 255, separated by \",\"";
    case book::TEncoding::ToolbarButtons:
    case book::TEncoding::SkinButtons:
        return "commands: " + Join(CommandNameList()) + ", or their codes 0 to 255";
    default:
        return {};
    }
}

// A whole line an author can copy, for the encodings whose form is hard to guess. The lines must
// stay in step with what FieldSetter accepts, since nothing runs them through it.
std::string Example(const book::TFieldDef& f) {
    switch (f.Encoding) {
    case book::TEncoding::Colour:
        return std::string(f.SettingKey) + "=#D4D0C8";
    case book::TEncoding::Rect:
        return std::string(f.SettingKey) + "=12, 40, 620, 460";
    case book::TEncoding::ToolbarButtons:
        return std::string(f.SettingKey) + "=Back, Forward:art/forward.bmp, Home, Print, Close";
    case book::TEncoding::SkinButtons:
        return std::string(f.SettingKey) + "=Close:600:4:art/close.png; Back:16:4:art/back.png";
    case book::TEncoding::Fonts:
        return std::string(f.SettingKey) + "=fonts/Body.ttf; fonts/Heading.otf";
    case book::TEncoding::Bytes8:
        return std::string(f.SettingKey) + "=0,0,0,0,0,0,0,0";
    default:
        return {};
    }
}

// Says in words the condition under which the field is stored, for the help to put after "Stored
// only". A field that is always stored returns before f.On is looked up.
std::string When(const book::TFieldDef& f) {
    if (f.Test == book::TFieldTest::Always)
        return {};
    const book::TFieldDef& on = book::FieldDef(f.On);
    const std::string key(on.SettingKey);
    switch (f.Test) {
    case book::TFieldTest::IsTrue:
        return "when " + key + " is true";
    case book::TFieldTest::IsFalse:
        return "when " + key + " is false";
    default: {
        // Any other test is worded as a comparison with f.Value, with the code's name when it has
        // one: 1 on InterfaceKind reads "when InterfaceKind is 1 (skinned)".
        const auto v = static_cast<uint32_t>(f.Value);
        std::string name;
        for (const NamedCode& c : NamedCodes())
            if (c.Key == on.SettingKey && v < c.Names.size())
                name = " (" + c.Names[v] + ")";
        return "when " + key + " is " + std::to_string(v) + name;
    }
    }
}

} // namespace

// One entry a key, the container's fields in the table's order and then the two keys that are not
// fields. Both printed forms are made from this list, so they cannot name different keys.
std::vector<SettingHelp> SettingsHelp() {
    const BookSettings defaults = DefaultSettings();
    std::vector<SettingHelp> keys;
    for (const book::TFieldDef& f : book::kContainerFields) {
        SettingHelp h;
        h.Key = std::string(f.SettingKey);
        h.Type = TypeOf(f.Encoding);
        book::WithField(defaults.Book, f.Id, [&](const auto& member) { h.Default = DefaultText{f}(member); });
        // The defaults of BookGuid and Title depend on the folder being packed, so words replace
        // whatever DefaultSettings holds for them.
        if (f.Id == book::TFieldId::BookGuid)
            h.Default = "derived from the title and the top-level names";
        if (f.Id == book::TFieldId::Title)
            h.Default = "the folder's name";
        h.Allowed = Allowed(f);
        h.Example = Example(f);
        h.When = When(f);
        h.Meaning = Meaning(f.Id);
        keys.push_back(std::move(h));
    }
    // The two empty strings leave out the example and the condition; the printed forms skip empty
    // parts.
    keys.push_back({"StartPage", "page name", "/index.html (or the one page)", "a page of the book", "", "",
                    "The page the book opens at. Without it and without /index.html the packer stops."});
    keys.push_back({"CodePage", "code page", "1252 when every text fits it, else 65001", "1 to 65535", "", "",
                    "The code page the book's texts and page names are stored in (as --codepage)."});
    return keys;
}

std::string SettingsHelpText() {
    // Indented lines of at most 78 columns, broken between words.
    auto paragraph = [](const std::string& text) {
        std::string out, line = "   ";
        std::istringstream words(text);
        for (std::string word; words >> word;) {
            // The line starts as three spaces and each word adds one before itself, which makes an
            // indent of four. A line of 70 columns still takes a word of 7 and breaks before one
            // of 8. The second test keeps a word too long for any line from leaving a blank line
            // before it.
            if (line.size() + 1 + word.size() > 78 && line.size() > 3) {
                out += line + "\n";
                line = "   ";
            }
            line += " " + word;
        }
        return out + line + "\n";
    };
    std::string out = "The keys of a settings file's [Book] group, in the order the book stores them:\n";
    for (const SettingHelp& h : SettingsHelp()) {
        out += "\n" + h.Key + " (" + h.Type + ")";
        if (!h.Default.empty())
            out += ", default " + h.Default;
        out += "\n" + paragraph(h.Meaning);
        if (!h.Allowed.empty())
            out += paragraph("Values: " + h.Allowed + ".");
        if (!h.When.empty())
            out += paragraph("Stored only " + h.When + ".");
        // Not passed through paragraph, so that a long example stays on one line and can be copied
        // whole.
        if (!h.Example.empty())
            out += "    Example: " + h.Example + "\n";
    }
    return out;
}

std::string SettingsManualPage(std::string_view version) {
    // Roff wants a backslash doubled and a line's leading dot or quote kept
    // from being a request.
    auto roff = [](std::string_view text) {
        std::string out;
        // A backslash is written \e, which prints one instead of starting an escape, and a hyphen
        // \-, which prints a minus sign that can be copied into a command.
        for (char c : text) {
            if (c == '\\')
                out += "\\e";
            else if (c == '-')
                out += "\\-";
            else
                out += c;
        }
        // Only the first character is tested, so the text must hold no line break: a dot after one
        // would be read as a request. The \& prints nothing and merely keeps the dot from standing
        // first.
        if (!out.empty() && (out[0] == '.' || out[0] == '\''))
            out.insert(0, "\\&");
        return out;
    };
    // This part is written as roff already and must not pass through the helper above. The
    // requests have to start their lines, so each piece of text before one ends in \n.
    std::string out =
        ".TH FOLIOQUAY-BOOK 5 \"\" \"folioquay " + std::string(version) +
        "\" \"File Formats\"\n.ad l\n"
        ".SH NAME\nfolioquay-book \\- the settings file of a book made with folioquay-pack\n"
        ".SH SYNOPSIS\n.B folioquay-pack\n.I SRC_DIR\n.B \\-o\n.I BOOK\n.B \\-\\-settings\n"
        ".I FILE\n"
        ".SH DESCRIPTION\nA key file with one\n.B [Book]\ngroup whose keys are the settings "
        "below, one a line, as\n.IR Key = value .\nTexts are UTF-8; in a text,\n.BR \\es ,\n"
        ".BR \\en ,\n.BR \\et ,\n.B \\er\nand\n.B \\e\\e\nstand for a space, a line break, a tab, "
        "a carriage return and a backslash. Files are named relative to the settings file. "
        "Keys left out take their defaults; every mistake is reported as FILE:LINE: message "
        "and no book is written.\n"
        ".SH KEYS\n";
    for (const SettingHelp& h : SettingsHelp()) {
        // .TP takes the next line as the heading of an indented paragraph. .BR sets its arguments
        // in bold and roman by turns without a space between them, so the space before the
        // parenthesis stands inside the quotes.
        out += ".TP\n.BR " + roff(h.Key) + " \" (" + roff(h.Type) + ")\"\n" + roff(h.Meaning) + "\n";
        if (!h.Default.empty())
            out += ".br\nDefault: " + roff(h.Default) + ".\n";
        if (!h.Allowed.empty())
            out += ".br\nValues: " + roff(h.Allowed) + ".\n";
        if (!h.When.empty())
            out += ".br\nStored only " + roff(h.When) + ".\n";
        if (!h.Example.empty()) {
            // On one line: its spaces do not break.
            std::string example = roff(h.Example);
            // Done after roff, which would otherwise turn these new backslashes into \e. Each
            // space grows to two characters, and the step of 2 goes past both; a smaller one would
            // find the same space again and never end.
            for (size_t at = 0; (at = example.find(' ', at)) != std::string::npos; at += 2)
                example.replace(at, 1, "\\ ");
            out += ".br\nExample:\n.br\n\\fB" + example + "\\fR\n";
        }
    }
    out += ".SH SEE ALSO\n.BR folioquay (1),\n.BR folioquay-pack (1),\n.BR folioquay-inspect (1)\n";
    return out;
}

} // namespace tools
