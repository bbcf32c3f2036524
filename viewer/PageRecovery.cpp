/*
 * Weighs each process end against the times of earlier ones, limiting both reloads and repeats of
 * the reader's own page.
 */
#include "viewer/PageRecovery.h"

#include <utility>

namespace viewer {

using namespace std::chrono_literals;

TPageRecovery::TPageRecovery(TClock clock) : clock_(std::move(clock)) {}

TRecoveryStep TPageRecovery::ProcessEnded(bool endedPageOnScreen) {
    const auto now = clock_();
    if (endedPageOnScreen) {
        if (endedPageShown_ && now - *endedPageShown_ < 1min)
            return TRecoveryStep::Nothing;
        endedPageShown_ = now;
        return TRecoveryStep::ShowEndedPageAgain;
    }
    ends_.push_back(now);
    // The end just added has age zero and stays, so front() is valid; ends at 0, 30 and 60 s leave
    // two.
    while (ends_.size() > 3 || now - ends_.front() >= 1min)
        ends_.pop_front();
    if (ends_.size() >= 3) {
        // If this page loses its process within a minute, the answer is then Nothing.
        endedPageShown_ = now;
        return TRecoveryStep::ShowEndedPage;
    }
    return TRecoveryStep::Reload;
}

} // namespace viewer
