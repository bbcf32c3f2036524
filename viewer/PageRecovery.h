#pragma once

// What the main window does when the view's page process ends: load the
// page again, or, when the page keeps ending its process, show the reader's
// own page about it instead. No display needed: the clock is handed in, so
// the rule is tested with a clock of the test's own.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace viewer {

enum class TRecoveryStep {
    Nothing,            // the reader's own page lost its process again too soon: leave it
    ShowEndedPageAgain, // show the reader's own page about the ended process again
    ShowEndedPage,      // show that page instead of the book's page that keeps ending it
    Reload,             // load the book's page again
};

class TPageRecovery {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    // The clock is the steady clock unless a test hands in its own.
    explicit TPageRecovery(TClock clock = &std::chrono::steady_clock::now);

    // The page process ended. endedPageOnScreen: the view was showing the
    // reader's own page about an ended process. That page is shown again at
    // most once a minute, so that a process that cannot even start is not
    // started over and over. A book page is loaded again, unless this is
    // the third end within a minute: the page is likely to end it again.
    TRecoveryStep ProcessEnded(bool endedPageOnScreen);

private:
    TClock clock_;
    // When the process last ended, the last three times within a minute.
    std::deque<std::chrono::steady_clock::time_point> ends_;
    // When the reader's own page about it was last shown.
    std::optional<std::chrono::steady_clock::time_point> endedPageShown_;
};

} // namespace viewer
