#pragma once

// The reader's diagnostics go to GLib's log under the domain "folioquay":
// warnings always reach stderr, debug lines only with
// G_MESSAGES_DEBUG=folioquay (or all).

#include <exception>

namespace platform {

inline constexpr const char* kLogDomain = "folioquay";

// What the exception being handled says, for a catch-all that logs what it
// caught: its what(), or "unknown exception" for one that is no
// std::exception. For use inside a catch block only; the text lives as long
// as that block.
inline const char* CaughtText() noexcept {
    if (!std::current_exception())
        return "no exception";
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace platform
