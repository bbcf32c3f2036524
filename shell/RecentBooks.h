#pragma once

// The books the reader has opened, kept in the desktop's own list of recent
// files (GtkRecentManager), so that the file manager's Recent shows them
// too. Each entry is marked with the book's file type and the reader's name.

#include <cstdint>
#include <gtk/gtk.h>
#include <string>
#include <vector>

namespace shell {

// The file type of a book file, as the desktop's MIME database knows it.
inline constexpr const char* kBookMimeType = "application/x-folioquay-book";

struct TRecentBook {
    std::string Uri;
    std::string Path;     // the local file (UTF-8 for display: DisplayPath)
    std::string Title;    // the book's title, else the file's name
    std::string Author;   // empty when unknown
    int64_t LastRead = 0; // seconds since the epoch; 0 when unknown
    bool Exists = false;
};

// The books of the recent list, the one read last first: entries of the
// book's file type or registered by the reader, local files only.
std::vector<TRecentBook> RecentBooks(GtkRecentManager* manager);

// Puts the book file on the recent list (or moves it to the top), with its
// title and author (UTF-8). The list is written a moment later, from the
// main loop.
void RememberBook(GtkRecentManager* manager, const std::string& path, const std::string& title,
                  const std::string& author);

// Takes the entry off the recent list; false when it was not on it.
bool ForgetBook(GtkRecentManager* manager, const std::string& uri);

// A file's folder as the reader is shown it: UTF-8, the home folder as "~".
std::string DisplayFolder(const std::string& path);

} // namespace shell
