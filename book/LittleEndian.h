/*
 * Moves 32-bit numbers between byte buffers and integers by shifting single bytes, so the host's
 * order plays no part.
 */
#pragma once

// The container's numbers are little-endian whatever the host's order.

#include <cstdint>
#include <cstring>
#include <string>

namespace book {

inline uint32_t LoadLe32(const void* at) {
    // Copying the bytes out lets the number sit at an unaligned address; four bytes must be
    // readable there.
    unsigned char b[4];
    std::memcpy(b, at, 4);
    // Bytes 78 56 34 12 give 0x12345678.
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

inline int32_t LoadLeInt32(const void* at) {
    return static_cast<int32_t>(LoadLe32(at));
}

inline void StoreLe32(void* at, uint32_t value) {
    const unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 24)};
    std::memcpy(at, b, 4);
}

inline void AppendLe32(std::string& out, uint32_t value) {
    char b[4];
    StoreLe32(b, value);
    out.append(b, 4);
}

} // namespace book
