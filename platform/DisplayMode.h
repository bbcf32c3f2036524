#pragma once

// The book's own display mode: the primary output of the X display is
// switched to a mode of the book's size while the book is open, and the
// desktop's mode comes back when it closes. The colour depth of a running X
// server cannot change, so only the size counts.
//
// The desktop's mode must come back however the reader ends: a helper
// process of the same program (the guard) holds one end of a socket and
// restores the old mode when the reader's end closes without a word, as it
// does when the reader is killed or crashes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One mode an output can show.
struct DisplayModeInfo {
    unsigned long Id = 0; // the server's mode id
    int Width = 0;
    int Height = 0;
    double Refresh = 0; // Hz; 0 when the mode has no timings
};

// The mode for a screen of width x height: the one of exactly that size with
// the highest refresh rate, the first listed among equal rates; nothing when
// no mode has that size.
std::optional<size_t> ChooseDisplayMode(const std::vector<DisplayModeInfo>& modes, int width, int height);

// The refresh rate of a mode's timings (RandR's mode flags for interlace and
// double scan included).
double RefreshRate(unsigned long dotClock, unsigned hTotal, unsigned vTotal, unsigned long flags);

// Where an output's picture lies on the screen.
struct ScreenBox {
    int X = 0, Y = 0, Width = 0, Height = 0;
};

// The smallest screen that holds every box, kept within the server's limits.
ScreenBox ScreenAround(const std::vector<ScreenBox>& boxes, int minWidth, int minHeight, int maxWidth,
                       int maxHeight);

enum class DisplayModeResult {
    Switched,    // the output shows the mode now; Restore brings the old one back
    Unchanged,   // the output already shows a mode of that size
    Unavailable, // no X display, no RandR 1.2, or an output that shows one mode only
    NoSuchMode,  // the output offers no mode of that size
    Refused,     // the server refused the change; the display keeps its mode
};

// A connection of its own to the X display, which switches the mode of its
// primary output (or its first connected output when none is primary).
class DisplayModeSwitch {
public:
    // Opens the display by name (empty: $DISPLAY). Nothing when it cannot be
    // opened or has no RandR 1.2: the mode is Unavailable then.
    static std::unique_ptr<DisplayModeSwitch> Open(const std::string& displayName);
    // Restores the old mode, if it was switched, and closes the connection.
    ~DisplayModeSwitch();
    DisplayModeSwitch(const DisplayModeSwitch&) = delete;
    DisplayModeSwitch& operator=(const DisplayModeSwitch&) = delete;

    // Switches to the output's best mode of that size (width and height as
    // the screen shows them, rotation counted). Once per connection.
    DisplayModeResult SetMode(int width, int height);
    // Brings back the mode that SetMode replaced; nothing when it replaced
    // none. The guard is dismissed.
    void Restore();
    bool Switched() const;

    struct State;

private:
    explicit DisplayModeSwitch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The guard is this same program started again under the name below. The
// program's entry calls these first of all:
//   if (platform::IsDisplayModeGuard(argc, argv)) return platform::RunDisplayModeGuard(argc, argv);
inline constexpr const char* kDisplayModeGuardName = "folioquay-display-guard";
bool IsDisplayModeGuard(int argc, char** argv);
int RunDisplayModeGuard(int argc, char** argv);

} // namespace platform
