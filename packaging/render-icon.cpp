// Draws the reader's icon from its SVG at one size into a PNG, at build
// time, so that the theme's fixed sizes are never kept as binaries.
//   folioquay-render-icon SVG SIZE PNG

#include <charconv>
#include <cstdio>
#include <cstring>
#include <gdk-pixbuf/gdk-pixbuf.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: folioquay-render-icon SVG SIZE PNG\n");
        return 2;
    }
    int size = 0;
    const char* end = argv[2] + std::strlen(argv[2]);
    if (std::from_chars(argv[2], end, size).ptr != end || size <= 0 || size > 1024) {
        std::fprintf(stderr, "folioquay-render-icon: bad size %s\n", argv[2]);
        return 2;
    }
    GError* error = nullptr;
    g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
    if (!icon || !gdk_pixbuf_save(icon, argv[3], "png", &error, nullptr)) {
        std::fprintf(stderr, "folioquay-render-icon: %s\n", error ? error->message : "cannot draw the icon");
        g_clear_error(&error);
        return 1;
    }
    return 0;
}
