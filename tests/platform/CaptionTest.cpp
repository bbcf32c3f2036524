/*
 * Checks, case by case, that platform::ClippedCaption keeps at most 4096 characters and stops
 * sooner at the first byte that is not valid UTF-8.
 */
#include "platform/Caption.h"

#include <gtest/gtest.h>

namespace {

TEST(Caption, ClippedToWhatTheWindowSystemIsGiven) {
    const std::string e = "\xc3\xa9"; // two bytes, one character
    std::string manyE;
    // 5000 characters take 10000 bytes; the first 8192 must remain, so a limit counted in bytes
    // would fail.
    for (int i = 0; i < 5000; ++i)
        manyE += e;
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"short", "Fixture Book - Page", "Fixture Book - Page"},
        {"empty", "", ""},
        {"exactly the limit", std::string(4096, 'a'), std::string(4096, 'a')},
        {"16 MiB", std::string(16 << 20, 'a'), std::string(4096, 'a')},
        {"counted in characters", manyE, manyE.substr(0, 2 * 4096)},
        {"cut before an invalid byte",
         "ab\xff"
         "cd",
         "ab"},
        {"cut before a broken sequence", "ab\xc3", "ab"},
    };
    for (const auto& c : cases) {
        // Names the failing case, since the texts alone hardly tell it.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::ClippedCaption(c.text), c.expected);
    }
}

} // namespace
