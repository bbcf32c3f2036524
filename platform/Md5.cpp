/*
 * Runs a text through GLib's checksum object and spells the 16 digest bytes out as hexadecimal
 * text.
 */
#include "platform/Md5.h"

#include <cstdint>
#include <glib.h>
#include <limits>

namespace platform {

std::string Md5Hex(std::string_view text) {
    g_autoptr(GChecksum) checksum = g_checksum_new(G_CHECKSUM_MD5);
    if (!checksum)
        return {};
    // g_checksum_update takes a signed length; feed huge texts in pieces.
    constexpr size_t piece = std::numeric_limits<gssize>::max();
    // An empty text skips the loop and still gets a full digest, that of zero bytes.
    for (size_t at = 0; at < text.size(); at += piece) {
        const std::string_view part = text.substr(at, piece);
        g_checksum_update(checksum, reinterpret_cast<const guchar*>(part.data()),
                          static_cast<gssize>(part.size()));
    }
    uint8_t digest[16];
    // Goes in as the buffer's room and comes back as the bytes written.
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    if (length != sizeof digest)
        return {};

    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (uint8_t byte : digest) {
        // High half first: 0x0A becomes "0A", so each byte keeps two digits.
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

} // namespace platform
