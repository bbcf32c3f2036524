// The yardstick for the reader's start-up: the least a WebKitGTK program
// does to show a page. One window, one view, the page from a file: URL, and
// the same trace line as the reader's when the document completes. The
// view is 1000 x 720 unless a size is given (the page to page bench gives
// the reader's view size). Everything else is the engine's defaults.
//   folioquay-bench-minimal-view FILE [WIDTH HEIGHT]

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "folioquay: trace: document-complete top %s t=%lld.%09ld\n",
                 webkit_web_view_get_uri(view), static_cast<long long>(now.tv_sec), now.tv_nsec);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    int width = 1000, height = 720;
    if (argc == 4) {
        width = std::atoi(argv[2]);
        height = std::atoi(argv[3]);
    }
    if ((argc != 2 && argc != 4) || width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: folioquay-bench-minimal-view FILE [WIDTH HEIGHT]\n");
        return 2;
    }
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    if (!uri) {
        std::fprintf(stderr, "not an absolute file name: %s\n", argv[1]);
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
