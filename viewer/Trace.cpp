/*
 * Writes each event to standard error and flushes at once, after checking the environment a single
 * time per process.
 */
#include "viewer/Trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace viewer {

bool TraceEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("FOLIOQUAY_TRACE");
        return value && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

void Trace(std::string_view event) {
    if (!TraceEnabled())
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The precision bounds the read, since a string_view need not end in a null.
    std::fprintf(stderr, "folioquay: trace: %.*s t=%lld.%09ld\n", static_cast<int>(event.size()),
                 event.data(), static_cast<long long>(now.tv_sec), now.tv_nsec);
    std::fflush(stderr);
}

} // namespace viewer
