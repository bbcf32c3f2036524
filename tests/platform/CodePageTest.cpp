#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace {

using platform::CodePage;

TEST(CodePage, LocaleChoosesTheCodePage) {
    const struct {
        const char* locale;
        int number;
    } cases[] = {
        {"pl_PL.UTF-8", 1250}, {"cs_CZ", 1250},      {"ro", 1250},    {"ru_RU.UTF-8", 1251}, {"uk_UA", 1251},
        {"el_GR", 1253},       {"tr_TR", 1254},      {"he_IL", 1255}, {"ar_EG", 1256},       {"lt_LT", 1257},
        {"vi_VN", 1258},       {"de_DE", 1252},      {"C", 1252},     {"POSIX", 1252},       {"", 1252},
        {"PL_pl", 1250},       {"en_US@euro", 1252},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodePage::NumberForLocale(c.locale), c.number) << c.locale;
}

TEST(CodePage, FoldsLettersOfItsOwnCodePage) {
    const struct {
        int cp;
        unsigned char upper, lower;
    } cases[] = {
        {1252, 'A', 'a'},   {1252, 'Z', 'z'}, {1252, 0xC9, 0xE9}, // É é
        {1252, 0x8A, 0x9A},                                       // Š š
        {1250, 0xA3, 0xB3},                                       // Ł ł
        {1250, 0x8C, 0x9C},                                       // Ś ś
        {1251, 0xC0, 0xE0},                                       // А а
        {1251, 0xA8, 0xB8},                                       // Ё ё
    };
    for (const auto& c : cases) {
        CodePage cp(c.cp);
        EXPECT_EQ(cp.Fold(c.upper), c.lower) << c.cp << " " << int(c.upper);
        EXPECT_EQ(cp.Fold(c.lower), c.lower) << c.cp << " " << int(c.lower);
    }
    // Bytes that are not letters stay as they are.
    CodePage cp(1252);
    for (unsigned char c : {'/', '0', '%', ' ', '\0', '\x81', '\xD7'})
        EXPECT_EQ(cp.Fold(c), c) << int(c);
}

TEST(CodePage, ConvertsBothWays) {
    CodePage cp1250(1250);
    EXPECT_EQ(cp1250.ToUtf8("\xA3\xF3\x64\x9F"), "Łódź");
    std::string back;
    ASSERT_TRUE(cp1250.FromUtf8("Łódź", back));
    EXPECT_EQ(back, "\xA3\xF3\x64\x9F");

    CodePage cp1252(1252);
    EXPECT_EQ(cp1252.ToUtf8("caf\xE9"), "café");
    // 0x81 is undefined in 1252: the text stays valid UTF-8.
    EXPECT_EQ(cp1252.ToUtf8("a\x81z"), "a\xEF\xBF\xBDz");
    std::string out = "unchanged";
    EXPECT_FALSE(cp1252.FromUtf8("Łódź", out)); // Ł is not in 1252
    EXPECT_FALSE(cp1252.FromUtf8("\xC3", out)); // not UTF-8
    EXPECT_EQ(out, "unchanged");
}

} // namespace
