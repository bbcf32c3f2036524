#pragma once

// The reader's diagnostics go to GLib's log under the domain "folioquay",
// which the build sets as G_LOG_DOMAIN for every file of ours: g_warning,
// g_message and g_debug write under it. Warnings always reach stderr, debug
// lines only with G_MESSAGES_DEBUG=folioquay (or all).

#include <exception>

namespace platform {

#ifndef G_LOG_DOMAIN
#error "G_LOG_DOMAIN is set by the build"
#endif

inline constexpr const char* kLogDomain = G_LOG_DOMAIN;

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
