/*
 * Checks two limits on what a page can bring about: a user's press allows each kind of use once
 * and for a limited time, and a suggested download name is cut down to a plain file name. The
 * gesture steps run in order on one object, so each result depends on the presses and uses before
 * it.
 */
#include "platform/SafeName.h"
#include "platform/UserGesture.h"

#include <gtest/gtest.h>

namespace {

using platform::TUserGestures;
using namespace std::chrono_literals;

TEST(UserGestures, EachGestureAllowsEachUseOnce) {
    // Times are handed in, so the test never sleeps.
    const TUserGestures::Clock::time_point t0{};
    struct Step {
        const char* what;
        bool gesture; // a press comes just before this time
        TUserGestures::Clock::duration at;
        TUserGestures::Use use;
        bool allowed;
    };
    // The last press is noted at 2995 ms. The opener 5 ms later passes; the download at 5001 ms,
    // 2006 ms after the press, is refused for age alone, as that press has allowed no download
    // yet.
    const Step steps[] = {
        {"no gesture yet", false, 0ms, TUserGestures::Opener, false},
        {"after a click", true, 10ms, TUserGestures::Opener, true},
        {"the same click again", false, 20ms, TUserGestures::Opener, false},
        {"the same click for a download", false, 30ms, TUserGestures::Download, true},
        {"and for printing", false, 40ms, TUserGestures::Print, true},
        {"printing again", false, 50ms, TUserGestures::Print, false},
        {"a new click", true, 1000ms, TUserGestures::Print, true},
        {"a click long ago", true, 3000ms, TUserGestures::Opener, true},
        {"too late for the next use", false, 5001ms, TUserGestures::Download, false},
    };
    TUserGestures gestures;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.gesture)
            gestures.Note(t0 + s.at - 5ms);
        EXPECT_EQ(gestures.Take(s.use, t0 + s.at), s.allowed);
    }
}

TEST(SafeDownloadName, NoFolderNoHiddenFileNoControlBytes) {
    const struct {
        const char* suggested;
        const char* proposed;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", "bashrc"},
        {"/etc/cron.d/job", "job"},
        {"C:\\Windows\\evil.exe", "evil.exe"},
        {"..", "download"},
        {"", "download"},
        {"   .hidden  ", "hidden"},
        {"line\nbreak\x1b[2J.txt", "linebreak[2J.txt"},
        {"caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt"},
        {"bad\xff.txt", "bad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggested);
        EXPECT_EQ(platform::SafeDownloadName(c.suggested), c.proposed);
    }
    // The cut is at 255 bytes and does not save the extension.
    const std::string longName = platform::SafeDownloadName(std::string(300, 'a') + ".txt");
    EXPECT_EQ(longName, std::string(255, 'a'));
    // Each letter takes two bytes, so byte 255 would split one; the name ends at 254, after 127
    // whole letters.
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += "\xc3\xa9";
    EXPECT_EQ(platform::SafeDownloadName(accents), accents.substr(0, 254));
}

} // namespace
