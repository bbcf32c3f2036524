#include "shell/SplashRules.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

TEST(SplashRules, CloseRequestsAndClicksByMode) {
    struct Case {
        uint8_t Mode;
        bool TimerEnabled;
        bool CanClose; // as the request came
        bool Answer;
        bool ClickCloses;
    } cases[] = {
        {0, false, true, true, false},   // start-up closes it; a request is let through
        {0, false, false, false, false}, // and left as it came
        {1, false, true, false, true},   // only a click closes it
        {2, true, true, false, false},   // not while its time runs
        {2, false, true, true, false},   // once the timer has fired
        {2, false, false, true, false},
        {3, false, true, true, false}, // an unknown mode: nothing closes it, nothing refuses
        {255, true, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::SplashCloseAnswer(c.Mode, c.TimerEnabled, c.CanClose), c.Answer) << int(c.Mode);
        EXPECT_EQ(shell::SplashClickCloses(c.Mode), c.ClickCloses) << int(c.Mode);
    }
}

TEST(SplashRules, TimerInterval) {
    struct Case {
        int32_t Duration;
        uint32_t Milliseconds;
    } cases[] = {
        {2, 2000},
        {1, 1000},
        {0, 0}, // fires as soon as the loop runs, never "never"
        {-5, 0},
        {4294967, 4294967000u},
        {4294968, UINT32_MAX}, // beyond the timer's range: its longest interval
        {INT32_MAX, UINT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::SplashTimerInterval(c.Duration), c.Milliseconds) << c.Duration;
}

} // namespace
