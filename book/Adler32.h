#pragma once

#include <cstddef>
#include <cstdint>

namespace book {

// The Adler-32 check value (RFC 1950) of len bytes, continuing from adler
// (1 for a new stream). Vectorised where the processor allows: checking a
// large page costs a fraction of inflating it.
uint32_t Adler32(uint32_t adler, const unsigned char* data, size_t len);

} // namespace book
