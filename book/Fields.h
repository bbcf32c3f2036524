#pragma once

// The container's header fields, in the order they are stored: the one list
// that the reader, the writer, the settings file of folioquay-pack and the
// inspect tool's output all follow. Adding a field is one line here.
//
// F(Number, Name, Encoding, Test, On, Value, "SettingKey")
//   Number      the field's number, for reference only
//   Name        the field's name in the book's TBookSettings and the writer's BookSpec
//   Encoding    how it is stored (TEncoding below)
//   Test, On,   when it is present: Always, or a test of the field On (which
//   Value       must come earlier): Equals Value, IsTrue, IsFalse. A field
//               whose On is absent is absent too.
//   SettingKey  its key in a settings file's [Book] group
//
// The magic before these fields and DirectoryOffset after them are the
// container's frame, not settings; so is the directory with StartPage.
#define FOLIOQUAY_CONTAINER_FIELDS(F)                                                                        \
    F(2, BookGuid, String, Always, None, 0, "BookGuid")                                                      \
    F(3, Reserved3, String, Always, None, 0, "Reserved3")                                                    \
    F(4, Title, String, Always, None, 0, "Title")                                                            \
    F(5, AuthorName, String, Always, None, 0, "AuthorName")                                                  \
    F(6, Description, String, Always, None, 0, "Description")                                                \
    F(7, AuthorEmail, String, Always, None, 0, "AuthorEmail")                                                \
    F(8, AuthorWebsite, String, Always, None, 0, "AuthorWebsite")                                            \
    F(9, BookIcon, Icon, Always, None, 0, "Icon")                                                            \
    F(11, DisplayMode, Code32, Always, None, 0, "DisplayMode")                                               \
    F(12, ResolutionCode, Code32, Equals, DisplayMode, 1, "ResolutionCode")                                  \
    F(13, ScreenWidth, Int32, Equals, ResolutionCode, 3, "ScreenWidth")                                      \
    F(14, ScreenHeight, Int32, Equals, ResolutionCode, 3, "ScreenHeight")                                    \
    F(15, ScreenBitsPerPixel, Int32, Equals, ResolutionCode, 3, "ScreenBitsPerPixel")                        \
    F(16, FontStreams, Fonts, Always, None, 0, "Fonts")                                                      \
    F(18, InterfaceKind, Code32, Always, None, 0, "InterfaceKind")                                           \
    F(19, Maximized, Flag, Equals, InterfaceKind, 0, "Maximized")                                            \
    F(20, WindowWidth, Int32, IsFalse, Maximized, 0, "WindowWidth")                                          \
    F(21, WindowHeight, Int32, IsFalse, Maximized, 0, "WindowHeight")                                        \
    F(22, BorderStyleCode, Code32, Equals, InterfaceKind, 0, "BorderStyleCode")                              \
    F(23, ShowSystemMenu, Flag, Equals, InterfaceKind, 0, "ShowSystemMenu")                                  \
    F(24, ShowMaximizeButton, Flag, Equals, InterfaceKind, 0, "ShowMaximizeButton")                          \
    F(25, ShowMinimizeButton, Flag, Equals, InterfaceKind, 0, "ShowMinimizeButton")                          \
    F(26, ToolbarVisible, Flag, Equals, InterfaceKind, 0, "ToolbarVisible")                                  \
    F(27, ToolbarPosition, Code32, IsTrue, ToolbarVisible, 0, "ToolbarPosition")                             \
    F(28, ToolbarFlat, Flag, IsTrue, ToolbarVisible, 0, "ToolbarFlat")                                       \
    F(29, ToolbarButtonWidth, Int32, IsTrue, ToolbarVisible, 0, "ToolbarButtonWidth")                        \
    F(30, ToolbarButtonHeight, Int32, IsTrue, ToolbarVisible, 0, "ToolbarButtonHeight")                      \
    F(31, ToolbarColor, Colour, IsTrue, ToolbarVisible, 0, "ToolbarColor")                                   \
    F(32, ToolbarButtons, ToolbarButtons, IsTrue, ToolbarVisible, 0, "ToolbarButtons")                       \
    F(34, SkinImage, Png, Equals, InterfaceKind, 1, "SkinImage")                                             \
    F(35, BrowserRect, Rect, Equals, InterfaceKind, 1, "BrowserRect")                                        \
    F(36, SkinButtons, SkinButtons, Equals, InterfaceKind, 1, "SkinButtons")                                 \
    F(38, Reserved38, Code32, Always, None, 0, "Reserved38")                                                 \
    F(39, Reserved39, Bytes8, Always, None, 0, "Reserved39")                                                 \
    F(40, DisableContextMenu, Flag, Always, None, 0, "DisableContextMenu")                                   \
    F(41, DisableCopy, Flag, Always, None, 0, "DisableCopy")                                                 \
    F(42, DisableViewSource, Flag, Always, None, 0, "DisableViewSource")                                     \
    F(43, DisablePrint, Flag, Always, None, 0, "DisablePrint")                                               \
    F(44, ContextMenuMessage, String, Always, None, 0, "ContextMenuMessage")                                 \
    F(45, SplashEnabled, Flag, Always, None, 0, "SplashEnabled")                                             \
    F(46, SplashMode, Code32, IsTrue, SplashEnabled, 0, "SplashMode")                                        \
    F(47, SplashDuration, Int32, Equals, SplashMode, 2, "SplashDuration")                                    \
    F(48, SplashImage, Png, IsTrue, SplashEnabled, 0, "SplashImage")                                         \
    F(49, ShowOpeningMessage, Flag, Always, None, 0, "ShowOpeningMessage")                                   \
    F(50, OpeningMessage, String, IsTrue, ShowOpeningMessage, 0, "OpeningMessage")                           \
    F(51, StayOnTop, Flag, Always, None, 0, "StayOnTop")                                                     \
    F(52, DisableScreenSaver, Flag, Always, None, 0, "DisableScreenSaver")                                   \
    F(53, Reserved53, Byte, Always, None, 0, "Reserved53")                                                   \
    F(54, RememberLastPage, Flag, Always, None, 0, "RememberLastPage")                                       \
    F(55, ShowClosingMessage, Flag, Always, None, 0, "ShowClosingMessage")                                   \
    F(56, ClosingMessage, String, IsTrue, ShowClosingMessage, 0, "ClosingMessage")                           \
    F(57, EscapeCloses, Flag, Always, None, 0, "EscapeCloses")                                               \
    F(58, Reserved58, Code32, Always, None, 0, "Reserved58")                                                 \
    F(59, Reserved59, String, Equals, Reserved58, 0, "Reserved59")                                           \
    F(60, Reserved60, Byte, Always, None, 0, "Reserved60")

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace book {

enum class TEncoding : uint8_t {
    String,         // Int32 length, then the text's bytes
    Flag,           // one Byte, 0 false, anything else true
    Byte,           // one Byte kept as it is
    Code32,         // an Int32 of which the low byte counts
    Int32,          // a signed Int32
    Colour,         // an Int32 colour: RGB, or a system colour when negative
    Icon,           // the has-icon flag, then the icon file as a Blob
    Fonts,          // the font count, then each font as a ZBlob
    Png,            // a ZBlob holding a PNG
    Rect,           // four Int32: left, top, right, bottom
    Bytes8,         // eight Bytes
    ToolbarButtons, // the button count, then (kind, has-bitmap flag, bitmap ZBlob if set)
    SkinButtons,    // the button count, then (kind, left, top, image ZBlob)
};

enum class TFieldTest : uint8_t { Always, Equals, IsTrue, IsFalse };

enum class TFieldId : uint8_t {
#define FOLIOQUAY_FIELD_ID(number, name, encoding, test, on, value, key) name,
    FOLIOQUAY_CONTAINER_FIELDS(FOLIOQUAY_FIELD_ID)
#undef FOLIOQUAY_FIELD_ID
        None
};

struct TFieldDef {
    int Number;
    TFieldId Id;
    std::string_view Name;
    TEncoding Encoding;
    TFieldTest Test;
    TFieldId On;
    int Value;
    std::string_view SettingKey;
};

inline constexpr TFieldDef kContainerFields[] = {
#define FOLIOQUAY_FIELD_DEF(number, name, encoding, test, on, value, key)                                    \
    {number, TFieldId::name, #name, TEncoding::encoding, TFieldTest::test, TFieldId::on, value, key},
    FOLIOQUAY_CONTAINER_FIELDS(FOLIOQUAY_FIELD_DEF)
#undef FOLIOQUAY_FIELD_DEF
};

inline constexpr const TFieldDef& FieldDef(TFieldId id) {
    return kContainerFields[static_cast<size_t>(id)];
}

// Numbered fields that hold nothing of the book's; kept so a book can be
// unpacked and packed again to the same bytes.
inline constexpr bool IsReserved(const TFieldDef& f) {
    return f.Name.substr(0, 8) == "Reserved";
}

// The code-page mark that folioquay-pack writes in the reserved text of
// field 3 ("codepage=65001"), which every reader reads over; 0 when the text
// is no such mark.
inline std::string CodePageMark(int number) {
    return "codepage=" + std::to_string(number);
}
inline int CodePageFromMark(std::string_view text) {
    constexpr std::string_view kPrefix = "codepage=";
    if (text.substr(0, kPrefix.size()) != kPrefix || text.size() == kPrefix.size() ||
        text.size() > kPrefix.size() + 5)
        return 0;
    int number = 0;
    for (char c : text.substr(kPrefix.size())) {
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + (c - '0');
    }
    return number <= 65535 ? number : 0;
}

// Calls fn with the record's member that stores the field; records without
// such a member (the book's settings keep nothing of some fields) call
// nothing and return false.
template <class Record, class Fn> bool WithField(Record& record, TFieldId id, Fn&& fn) {
    switch (id) {
#define FOLIOQUAY_FIELD_CASE(number, name, encoding, test, on, value, key)                                   \
    case TFieldId::name:                                                                                     \
        if constexpr (requires { record.name; }) {                                                           \
            fn(record.name);                                                                                 \
            return true;                                                                                     \
        }                                                                                                    \
        return false;
        FOLIOQUAY_CONTAINER_FIELDS(FOLIOQUAY_FIELD_CASE)
#undef FOLIOQUAY_FIELD_CASE
    case TFieldId::None:
        break;
    }
    return false;
}

// Whether the field is stored, judged on the values of the earlier fields
// as a reader keeps them (a Code32 by its low byte, a flag by != 0).
template <class Record> bool FieldPresent(const Record& record, TFieldId id) {
    const TFieldDef& f = FieldDef(id);
    if (f.Test == TFieldTest::Always)
        return true;
    if (!FieldPresent(record, f.On))
        return false;
    int64_t v = 0;
    WithField(record, f.On, [&](const auto& member) {
        if constexpr (requires { static_cast<int64_t>(member); })
            v = static_cast<int64_t>(member);
    });
    if (FieldDef(f.On).Encoding == TEncoding::Code32)
        v &= 0xFF;
    switch (f.Test) {
    case TFieldTest::Equals:
        return v == f.Value;
    case TFieldTest::IsTrue:
        return v != 0;
    case TFieldTest::IsFalse:
        return v == 0;
    case TFieldTest::Always:
        break;
    }
    return true;
}

} // namespace book
