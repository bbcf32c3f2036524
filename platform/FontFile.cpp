/*
 * A file passes when Fontconfig can build a pattern from its face at index 0.
 */
#include "platform/FontFile.h"

#include <fontconfig/fontconfig.h>

namespace platform {

bool IsFontFile(const std::string& path) {
    int faces = 0;
    FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &faces);
    if (!pattern)
        return false;
    // The query hands over ownership of the pattern.
    FcPatternDestroy(pattern);
    return true;
}

} // namespace platform
