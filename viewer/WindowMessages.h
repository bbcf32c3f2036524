#pragma once

// Private messages between parts of the program's window system. A message
// is always posted: it waits in the main loop's queue and is handled when
// the loop takes it, never inside the call that posts it.

#include <cstdint>

namespace viewer {

inline constexpr uint32_t WM_USER = 0x0400;
// Asks the main window for the book's opening message.
inline constexpr uint32_t WM_OPENINGMESSAGE = WM_USER + 1;

class TMessageTarget {
public:
    virtual ~TMessageTarget() = default;
    // Handles one posted message and returns its result; shows its own
    // errors.
    virtual intptr_t WindowProc(uint32_t message) noexcept = 0;
};

// Makes the target reachable under a window handle, until it is removed.
void RegisterWindowHandle(uintptr_t handle, TMessageTarget& target);
void UnregisterWindowHandle(uintptr_t handle);

// Queues the message for the window with that handle. A message for a
// window that is gone by the time it is taken is dropped. Returns false when
// no window has the handle now. May be called from any thread.
bool PostWindowMessage(uintptr_t handle, uint32_t message);

} // namespace viewer
