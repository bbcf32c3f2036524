// The blanks of translated texts: in order, by number (a language that
// orders them its own way), percent signs, blanks without an argument.
#include "platform/Translation.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatText, FillsTheBlanksAsTheLanguageOrdersThem) {
    const struct {
        const char* format;
        std::vector<std::string> arguments;
        const char* expected;
    } cases[] = {
        {"cannot open %s: %s", {"a.ini", "No such file"}, "cannot open a.ini: No such file"},
        {"%2$s: nie można otworzyć %1$s",
         {"a.ini", "No such file"},
         "No such file: nie można otworzyć a.ini"},
        {"100%% of %s", {"pages"}, "100% of pages"},
        {"%s and %s", {"one"}, "one and "},
        {"a lone % sign, %d and a trailing %", {}, "a lone % sign, %d and a trailing %"},
        {"%9$s", {"x"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::FormatText(c.format, c.arguments), c.expected) << c.format;
    EXPECT_EQ(platform::Format("%s pages, %s", 12, "ok"), "12 pages, ok");
}

} // namespace
