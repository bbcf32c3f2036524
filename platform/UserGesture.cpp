/*
 * Remembers the latest gesture and which uses it has served; Note clears those marks.
 */
#include "platform/UserGesture.h"

namespace platform {

void TUserGestures::Note(Clock::time_point at) {
    last_ = at;
    taken_.fill(false);
}

bool TUserGestures::Take(Use use, Clock::time_point now) {
    // A gesture exactly kFresh old still counts.
    if (!last_ || now < *last_ || now - *last_ > kFresh || taken_[use])
        return false;
    taken_[use] = true;
    return true;
}

TUserGestures& UserGestures() {
    static TUserGestures gestures;
    return gestures;
}

} // namespace platform
