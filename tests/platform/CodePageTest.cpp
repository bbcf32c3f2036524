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

// Names that must meet, or stay apart, under the lookup's case folding in a
// code page whose characters take more than one byte.
TEST(CodePage, UnicodeFoldingOfUtf8AndDoubleByteNames) {
    const struct {
        int cp;
        std::string a, b; // UTF-8; converted to the code page first
        bool equal;
    } cases[] = {
        {65001, "/Caf\xC3\xA9.html", "/CAF\xC3\x89.HTML", true},  // é É
        {65001, "/caf\xC3\xA9.html", "/cafe\xCC\x81.html", true}, // é as e + combining acute
        {65001, "/\xCE\xBA\xCE\xB1\xCF\x86\xCE\xAD", "/\xCE\x9A\xCE\x91\xCE\xA6\xCE\x88", true}, // καφέ ΚΑΦΈ
        {65001, "/\xCF\x83\xCE\xBF\xCF\x86\xCF\x8C\xCF\x82", "/\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x8C\xCE\xA3",
         true},                                                                            // final sigma
        {65001, "/\xE6\x97\xA5\xE6\x9C\xAC.html", "/\xE6\x97\xA5\xE6\x9C\xAC.HTML", true}, // 日本
        {65001, "/a.html", "/b.html", false},
        {65001, "/caf\xC3\xA9", "/cafe", false},
        {65001,
         "/stra\xC3\x9F"
         "e",
         "/strasse", false}, // ß: simple folding keeps it one letter
        {932, "/\xE6\x97\xA5\xE6\x9C\xAC.html", "/\xE6\x97\xA5\xE6\x9C\xAC.HTML", true},
        // A trail byte in A-Z (ソ is 83 5C, 表 is 95 5C; カ is 83 4A) is no letter.
        {932, "/\xE3\x82\xAB", "/\xE3\x82\xAA", false},
        {936,
         "/\xE4\xB8\xAD\xE6\x96\x87"
         "A",
         "/\xE4\xB8\xAD\xE6\x96\x87"
         "a",
         true}, // 中文
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b + " in " + std::to_string(c.cp));
        CodePage cp(c.cp);
        ASSERT_EQ(cp.Number(), c.cp);
        EXPECT_FALSE(cp.SingleByte());
        std::string a, b;
        ASSERT_TRUE(cp.FromUtf8(c.a, a));
        ASSERT_TRUE(cp.FromUtf8(c.b, b));
        EXPECT_EQ(cp.EqualsIgnoreCase(a, b), c.equal);
        EXPECT_EQ(cp.Folded(a) == cp.Folded(b), c.equal);
    }
}

TEST(CodePage, Utf8AndDoubleByteConversions) {
    CodePage utf8(CodePage::kUtf8);
    EXPECT_EQ(utf8.ToUtf8("\xE6\x97\xA5"), "\xE6\x97\xA5");
    EXPECT_EQ(utf8.ToUtf8("a\xFFz"), "a\xEF\xBF\xBDz"); // never invalid UTF-8
    EXPECT_EQ(utf8.ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(utf8.FirstMissing("r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5"), "");

    CodePage sjis(932);
    std::string stored;
    ASSERT_TRUE(sjis.FromUtf8("\xE6\x97\xA5\xE6\x9C\xAC", stored)); // 日本
    EXPECT_EQ(stored, "\x93\xFA\x96\x7B");
    EXPECT_EQ(sjis.ToUtf8(stored), "\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(sjis.ToUtf8("a\x81"), "a\xEF\xBF\xBD"); // a lead byte without its trail
    // Shift-JIS has no é: the first character it cannot hold is named.
    EXPECT_EQ(sjis.FirstMissing("\xE6\x97\xA5 r\xC3\xA9sum\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(CodePage(1252).FirstMissing("caf\xC3\xA9 \xCE\xA9"), "\xCE\xA9");

    EXPECT_TRUE(CodePage::Supported(65001));
    EXPECT_TRUE(CodePage::Supported(1251));
    EXPECT_FALSE(CodePage::Supported(4242));
    EXPECT_EQ(CodePage(4242).Number(), 1252);
}

} // namespace
