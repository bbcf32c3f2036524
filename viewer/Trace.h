#pragma once

// Trace lines on standard error for the start-up benchmark and the tests,
// printed only when FOLIOQUAY_TRACE=1. Each carries the system-wide
// monotonic clock, so a measuring script can compare it with its own.

#include <string_view>

namespace viewer {

bool TraceEnabled();
// Prints "folioquay: trace: <event> t=<seconds>" when tracing is on.
void Trace(std::string_view event);

} // namespace viewer
