#pragma once

// The state kept per book between runs: the last page viewed, the place in
// it and the page's zoom level. It lives in the user's configuration
// folder, in a folder of the book's own:
// <config>/Tessan/Folioquay/3.0/eBooks/<BookGuid>/Configuration.ini,
// group [Configuration], keys LastPageViewed, PlaceInPage and ZoomLevel. What the book's
// pages store in the web view (local storage, IndexedDB, cookies) and the
// view's cache live in folders of the same name below the user's data and
// cache folders.

#include "book/Book.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace viewer {

// The book's GUID as one folder name. A GUID that is a plain file name is
// used as it is; any other (a slash, "." or "..", NUL or control bytes, a
// leading "=", or over 255 bytes) is hex-encoded behind "=", so no book can
// name a folder outside its own and no two GUIDs share one. A GUID too long
// for its hex form keeps the hex of its start and gets the MD5 of the whole.
// The empty GUID names the eBooks folder itself.
std::string BookFolderName(std::string_view bookGuid);

// The folders of the book's website data and of the view's cache for it:
// <data>/Tessan/Folioquay/3.0/eBooks/<name> and the same below <cache>. The
// name is BookFolderName's; the empty GUID, whose key is the eBooks folder
// itself, gets "=" (the hex form of nothing), so its pages' data is never
// mixed with another book's folder.
struct TWebsiteDataFolders {
    std::string Data;
    std::string Cache;
};
TWebsiteDataFolders WebsiteDataFolders(std::string_view bookGuid);
// The same below other data and cache folders (tests).
TWebsiteDataFolders WebsiteDataFolders(const std::string& dataRoot, const std::string& cacheRoot,
                                       std::string_view bookGuid);

// What tells one state of the opened book file from another, for the view's
// cache: the file's size, modification and change times and inode when it
// was opened, the code page its names are looked up in, and this program's
// version (an answer may differ between versions). A plain file name.
std::string BookFileStamp(const book::TBook& book);
// The view's cache folder for one state of the book file: the folder named
// stamp inside the book's cache folder (the view makes it when missing).
// Everything else in the book's cache folder (the caches of the file's
// earlier states) is removed first, so that the first visit of a page after
// the book changed on disk never comes from a copy of its old bytes. An
// empty book cache folder stays empty (the engine's shared default).
std::string BookFileCacheFolder(const std::string& bookCacheFolder, std::string_view stamp);

// Where a document is scrolled to, in CSS pixels, with the size of the
// whole document then: a page that changed length later is placed in
// proportion.
struct TPagePlace {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TPagePlace&) const = default;
};

// The place as stored: "X Y WIDTH HEIGHT", four whole numbers, none
// negative; nothing for any other text.
std::string PagePlaceText(const TPagePlace& place);
std::optional<TPagePlace> ParsePagePlace(std::string_view text);

class TBookRegistry {
public:
    // Opens the book's key below the user's configuration folder, creating
    // it when missing. Failures are not errors: reads then find nothing and
    // writes do nothing.
    explicit TBookRegistry(std::string_view bookGuid);
    // The same below another configuration folder (tests).
    TBookRegistry(const std::string& configRoot, std::string_view bookGuid);

    const std::string& Folder() const { return folder_; }
    std::string ConfigurationFile() const;

    // The page stored by an earlier run (ANSI), or nothing when the file or
    // the value does not exist or cannot be read.
    std::optional<std::string> ReadLastPageViewed() const;
    // Stores the page, replacing the file whole so that a crash never leaves
    // half of it. A failure is one warning line on stderr and false, which
    // callers may ignore.
    bool WriteLastPageViewed(std::string_view page) const;
    // The place in that page stored with it, or nothing. Stored with the
    // page in one write; without a place, an old one is removed.
    std::optional<TPagePlace> ReadPlaceInPage() const;
    bool WriteLastPageViewed(std::string_view page, const std::optional<TPagePlace>& place) const;

    // The zoom level stored by an earlier run (1 is 100 %), written the same
    // in every locale ("1.2"); nothing when there is none, or it is not a
    // number. The caller decides which levels it takes. Written as the page
    // is, failures included.
    std::optional<double> ReadZoomLevel() const;
    bool WriteZoomLevel(double level) const;

private:
    std::optional<std::string> ReadValue(const char* key) const;
    bool WriteValue(const char* key, const std::string& utf8) const;
    // Sets the values given, removes those given without one, in one write.
    bool WriteValues(const std::vector<std::pair<const char*, std::optional<std::string>>>& values) const;

    std::string folder_;
};

} // namespace viewer
