/*
 * Turns a command code into the bytes of an SVG compiled into the program: the code selects a file
 * name, and the name is looked up in the GResource bundle, which the first call with a known code
 * registers.
 */
#include "resources/Icons.h"

#include <gio/gio.h>

extern "C" GResource* folioquay_icons_get_resource(void);
extern "C" void folioquay_icons_register_resource(void);

namespace resources {

namespace {

const char* IconName(unsigned code) {
    switch (code) {
    case 0:
        return "back.svg";
    case 1:
        return "forward.svg";
    case 2:
        return "stop.svg";
    case 3:
        return "refresh.svg";
    case 4:
        return "home.svg";
    case 5:
        return "find.svg";
    case 6:
        return "print.svg";
    case 8:
        return "about.svg";
    case 9:
        return "close.svg";
    case 10:
        return "search.svg";
    case 11:
        return "bookmarks.svg";
    // Code 7 ends here too, as the cases skip from 6 to 8.
    default:
        return nullptr;
    }
}

} // namespace

std::string CommandIconSvg(unsigned code) {
    const char* name = IconName(code);
    if (name == nullptr)
        return {};
    // Registered by hand on first use: an automatic registration at load
    // time would be dropped with the unused object file of a static library.
    static const bool registered = (folioquay_icons_register_resource(), true);
    (void)registered;
    const std::string path = std::string("/org/folioquay/reader/icons/") + name;
    // No GError is asked for: a failed lookup gives the caller the same empty string as an unknown
    // code.
    g_autoptr(GBytes) bytes = g_resource_lookup_data(folioquay_icons_get_resource(), path.c_str(),
                                                     G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes)
        return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Copied with its explicit size, because g_autoptr drops the reference to the bytes on return.
    return std::string(data, size);
}

} // namespace resources
