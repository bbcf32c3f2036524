#include "platform/Md5.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Md5Hex, KnownDigests) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"0F8E33A2-6B8D-4C21-9E59-0A1B2C3D4E5F", "541A553FD205AB54B8A5FEE4EA3125C5"},
        // Book text is 8-bit: bytes above 127 are hashed as they are, not as UTF-8.
        {"\xC9t\xE9 \xA9 \xFF\x80", "CE329602912C31CF36D97183412B2865"},
        // The whole stored length counts, past a zero byte too.
        {std::string("a\0b", 3), "70350F6027BCE3713F6B76473084309B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::Md5Hex(c.text), c.digest) << "text of " << c.text.size() << " bytes";
}

} // namespace
