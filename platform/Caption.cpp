/*
 * Cuts a caption to whole characters, stepping from the start until the count or the valid UTF-8
 * runs out.
 */
#include "platform/Caption.h"

#include <glib.h>

namespace platform {

std::string ClippedCaption(std::string_view utf8, size_t most) {
    const char* end = nullptr;
    g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), &end);
    const char* cut = utf8.data();
    for (size_t n = 0; n < most && cut < end; ++n)
        cut = g_utf8_next_char(cut);
    return std::string(utf8.data(), static_cast<size_t>(cut - utf8.data()));
}

} // namespace platform
