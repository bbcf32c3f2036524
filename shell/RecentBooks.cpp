/*
 * Reads, adds to and removes from the desktop's recent-files list, and shortens folder paths for
 * display. Nothing is kept between calls: the functions work on the manager they are given, and an
 * entry's URI is what ForgetBook needs to take it off. Adding registers an entry under the same
 * application name and MIME type by which reading later filters, so the two must stay in step.
 */
#include "shell/RecentBooks.h"

#include <algorithm>
#include <glib.h>
#include <gtk/gtk.h>

namespace shell {

namespace {

constexpr const char* kAppName = "folioquay";

// Takes over a string that GLib allocated: copies it, frees it, and turns null into an empty
// string, so callers test for failure with empty().
std::string Take(gchar* s) {
    std::string result = s ? s : "";
    g_free(s);
    return result;
}

} // namespace

std::vector<TRecentBook> RecentBooks(GtkRecentManager* manager) {
    std::vector<TRecentBook> books;
    // The list and a reference to each item belong to this function. Strings fetched from an item
    // are borrowed, so they are copied before the items are released below.
    GList* items = gtk_recent_manager_get_items(manager);
    for (GList* i = items; i; i = i->next) {
        auto* info = static_cast<GtkRecentInfo*>(i->data);
        const char* mime = gtk_recent_info_get_mime_type(info);
        const bool ours = gtk_recent_info_has_application(info, kAppName);
        // Either mark is enough: the book type set by another program, or the registration under
        // kAppName whatever the type.
        if (!ours && (!mime || g_strcmp0(mime, kBookMimeType) != 0))
            continue;
        if (!gtk_recent_info_is_local(info))
            continue;
        TRecentBook book;
        book.Uri = gtk_recent_info_get_uri(info);
        book.Path = Take(g_filename_from_uri(book.Uri.c_str(), nullptr, nullptr));
        if (book.Path.empty())
            continue;
        const char* title = gtk_recent_info_get_display_name(info);
        book.Title = title && *title ? title : Take(g_filename_display_basename(book.Path.c_str()));
        const char* author = gtk_recent_info_get_description(info);
        book.Author = author ? author : "";
        // When the reader last registered it, else when anyone did.
        const char* exec = nullptr;
        guint count = 0;
        time_t stamp = 0;
        if (!ours || !gtk_recent_info_get_application_info(info, kAppName, &exec, &count, &stamp) ||
            stamp <= 0)
            stamp = gtk_recent_info_get_modified(info);
        book.LastRead = stamp > 0 ? static_cast<int64_t>(stamp) : 0;
        book.Exists = g_file_test(book.Path.c_str(), G_FILE_TEST_IS_REGULAR);
        books.push_back(std::move(book));
    }
    g_list_free_full(items, reinterpret_cast<GDestroyNotify>(gtk_recent_info_unref));
    // Unknown times are 0 and so come last; entries with equal times keep the manager's order.
    std::stable_sort(books.begin(), books.end(),
                     [](const TRecentBook& a, const TRecentBook& b) { return a.LastRead > b.LastRead; });
    return books;
}

void RememberBook(GtkRecentManager* manager, const std::string& path, const std::string& title,
                  const std::string& author) {
    // g_filename_to_uri takes absolute paths only, so a relative one is first resolved against the
    // current folder.
    gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
    const std::string uri = Take(g_filename_to_uri(absolute, nullptr, nullptr));
    g_free(absolute);
    if (uri.empty())
        return;
    const char* groups[] = {kAppName, nullptr};
    // The fields are plain pointers into the local strings below, which must stay alive and
    // unchanged until the add call returns.
    GtkRecentData data{};
    // An empty title leaves the list to show the file's name.
    std::string name = title;
    std::string description = author;
    data.display_name = name.empty() ? nullptr : name.data();
    data.description = description.empty() ? nullptr : description.data();
    std::string mime = kBookMimeType;
    data.mime_type = mime.data();
    std::string app = kAppName;
    data.app_name = app.data();
    std::string exec = std::string(kAppName) + " %f";
    data.app_exec = exec.data();
    data.groups = const_cast<gchar**>(groups);
    data.is_private = FALSE;
    gtk_recent_manager_add_full(manager, uri.c_str(), &data);
}

bool ForgetBook(GtkRecentManager* manager, const std::string& uri) {
    GError* error = nullptr;
    const bool removed = gtk_recent_manager_remove_item(manager, uri.c_str(), &error);
    if (error) {
        g_debug("recent list: %s", error->message);
        g_error_free(error);
    }
    return removed;
}

std::string DisplayFolder(const std::string& path) {
    const std::string folder = Take(g_path_get_dirname(path.c_str()));
    std::string shown = Take(g_filename_display_name(folder.c_str()));
    const std::string home = Take(g_filename_display_name(g_get_home_dir()));
    // The prefix must end at a folder boundary: with home /home/reader, /home/reader/Books becomes
    // ~/Books, while /home/reader2 stays whole.
    if (!home.empty() && home != "/" && shown.compare(0, home.size(), home) == 0 &&
        (shown.size() == home.size() || shown[home.size()] == '/'))
        shown = "~" + shown.substr(home.size());
    return shown;
}

} // namespace shell
