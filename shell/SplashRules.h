#pragma once

// When the splash screen closes, by SplashMode: the rules alone, without a
// window, so that they are tested on their own.

#include <algorithm>
#include <cstdint>

namespace shell {

// Mode 0 closes when start-up has made its windows, 1 on a click, 2 when its
// time is up; any other mode is closed by none of these.
inline constexpr uint8_t kSplashAtStartUp = 0, kSplashOnClick = 1, kSplashTimed = 2;

inline bool SplashClickCloses(uint8_t mode) {
    return mode == kSplashOnClick;
}

// What a close request leaves of CanClose: refused in mode 1, refused in
// mode 2 while the timer still runs, unchanged otherwise.
inline bool SplashCloseAnswer(uint8_t mode, bool timerEnabled, bool canClose) {
    if (mode == kSplashOnClick)
        return false;
    if (mode == kSplashTimed)
        return !timerEnabled;
    return canClose;
}

// The timer's interval in milliseconds for SplashDuration seconds. A
// duration of 0 or less fires at once, when the main loop first runs: a
// timer without interval would never fire and would keep an unclosable
// window over the book for the whole run. Durations beyond the timer's
// range take its longest interval.
inline uint32_t SplashTimerInterval(int32_t duration) {
    if (duration <= 0)
        return 0;
    return static_cast<uint32_t>(std::min<int64_t>(int64_t{duration} * 1000, UINT32_MAX));
}

} // namespace shell
