#pragma once

// What a page asks for that reaches beyond it (a launch of the desktop's
// opener, a download, printing) must follow a gesture of the reader: a press
// of a mouse button or of a key in the view. Each gesture allows each such
// use once, for a short while after it; a page's script alone, however many
// times it asks, gets nothing.

#include <array>
#include <chrono>
#include <optional>

namespace platform {

class TUserGestures {
public:
    using Clock = std::chrono::steady_clock;
    enum Use : unsigned { Opener, Download, Print, kUses };
    // How long a gesture counts for what follows it.
    static constexpr Clock::duration kFresh = std::chrono::seconds(2);

    void Note(Clock::time_point at);
    // True when a gesture came within kFresh before now and has not yet
    // been taken for this use; it is taken.
    bool Take(Use use, Clock::time_point now);

private:
    std::optional<Clock::time_point> last_;
    std::array<bool, kUses> taken_{};
};

// The process's gestures: the reader has one view and one user.
TUserGestures& UserGestures();

} // namespace platform
