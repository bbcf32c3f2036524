/*
 * Reduces a suggested file name step by step to one fit to propose, with a fixed word as the last
 * resort.
 */
#include "platform/SafeName.h"

#include <glib.h>

namespace platform {

std::string SafeDownloadName(std::string_view suggested) {
    const size_t slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F)
            name += c;
    }
    // Runs after control bytes are gone, so dots hidden behind one are still found at the front.
    const size_t first = name.find_first_not_of(". ");
    name.erase(0, first == std::string::npos ? name.size() : first);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    // Invalid UTF-8 ends the name where it starts.
    const char* end = nullptr;
    g_utf8_validate(name.data(), static_cast<gssize>(name.size()), &end);
    name.resize(static_cast<size_t>(end - name.data()));
    if (name.size() > 255) {
        // name[255] is the first byte dropped. A three-byte character at 254 to 256 moves the cut
        // back to 254.
        size_t cut = 255;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name.empty() ? "download" : name;
}

} // namespace platform
