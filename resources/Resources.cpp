#include "resources/Resources.h"

#include <gio/gio.h>
#include <stdexcept>

extern "C" GResource* folioquay_resources_get_resource(void);
extern "C" void folioquay_resources_register_resource(void);

namespace resources {

std::string Text(const std::string& name) {
    // Registered by hand on first use: an automatic registration at load
    // time would be dropped with the unused object file of a static library.
    static const bool registered = (folioquay_resources_register_resource(), true);
    (void)registered;
    const std::string path = "/org/folioquay/reader/" + name;
    GError* error = nullptr;
    g_autoptr(GBytes) bytes = g_resource_lookup_data(folioquay_resources_get_resource(), path.c_str(),
                                                     G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
        std::string why = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::out_of_range("built-in resource " + path + ": " + why);
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return std::string(data, size);
}

} // namespace resources
