/*
 * Checks what the viewer does when the page process ends: load the page again, show its own page
 * about the failure, or leave things alone. Each case feeds a row of ends to one TPageRecovery
 * under a clock the test sets, so minutes pass without waiting. The answer depends on the earlier
 * ends, so the order within a case matters.
 */
#include "viewer/PageRecovery.h"

#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace viewer {
namespace {

using namespace std::chrono_literals;
using Step = TRecoveryStep;

// One end of the page process: when (seconds after the first), whether the
// view showed the reader's own page about an ended process, and the answer.
struct End {
    int At;
    bool EndedPageOnScreen;
    Step Expected;
};

// One history of ends, played from first to last on the same recovery object.
struct Case {
    const char* Name;
    std::vector<End> Ends;
};

TEST(PageRecovery, ReloadsUntilThreeEndsInAMinuteThenShowsItsOwnPageAtMostOnceAMinute) {
    // An end counts for less than 60 seconds: with ends at 0 and 20, one at 59 is the third, while
    // with 0 and 30, one at 60 is only the second. The reader's own page has its own limit: shown
    // at 2, it is left at 61 and shown again at 62. In the last case the end at 0 does not count,
    // or the one at 6 would be the third and stop the reloads.
    const std::vector<Case> cases = {
        {"one end reloads", {{0, false, Step::Reload}}},
        {"three ends within a minute",
         {{0, false, Step::Reload}, {20, false, Step::Reload}, {59, false, Step::ShowEndedPage}}},
        {"the third end a minute after the first",
         {{0, false, Step::Reload}, {30, false, Step::Reload}, {60, false, Step::Reload}}},
        {"ends spread out never stop the reloads",
         {{0, false, Step::Reload},
          {40, false, Step::Reload},
          {100, false, Step::Reload},
          {140, false, Step::Reload},
          {200, false, Step::Reload}}},
        {"the fourth of four quick ends",
         {{0, false, Step::Reload},
          {1, false, Step::Reload},
          {2, false, Step::ShowEndedPage},
          {3, false, Step::ShowEndedPage}}},
        {"the reader's page losing its process within a minute is left",
         {{0, false, Step::Reload},
          {1, false, Step::Reload},
          {2, false, Step::ShowEndedPage},
          {30, true, Step::Nothing},
          {61, true, Step::Nothing},
          {62, true, Step::ShowEndedPageAgain},
          {100, true, Step::Nothing}}},
        {"the reader's page shown first by the view is shown again once",
         {{0, true, Step::ShowEndedPageAgain},
          {10, true, Step::Nothing},
          {70, true, Step::ShowEndedPageAgain}}},
        {"a book page again after the reader's page counts its ends afresh",
         {{0, true, Step::ShowEndedPageAgain}, {5, false, Step::Reload}, {6, false, Step::Reload}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Starts far from the clock's epoch, so that no test time equals a default time_point.
        const auto start = std::chrono::steady_clock::time_point{} + 1000h;
        auto now = start;
        // The clock reads now by reference: assigning it in the loop moves the time that recovery
        // sees.
        TPageRecovery recovery([&now] { return now; });
        for (const End& end : c.Ends) {
            now = start + std::chrono::seconds(end.At);
            EXPECT_EQ(recovery.ProcessEnded(end.EndedPageOnScreen), end.Expected) << "at " << end.At << " s";
        }
    }
}

} // namespace
} // namespace viewer
