/*
 * Turns a book's GUID into a folder name and keeps the reader's state for that book in a key file
 * below it. BookFolderName supplies the name, and the configuration, data and cache roots each get
 * a path built from it. A registry object holds only its folder path: each read loads the file
 * afresh, and each write loads it, changes the given keys and replaces it whole, so other keys
 * survive. Page names are ANSI to callers and UTF-8 in the file, converted in the page methods.
 * Failures end in a warning and an empty or false result.
 */
#include "viewer/BookRegistry.h"

#include "platform/CodePage.h"
#include "platform/Md5.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <glib.h>
#include <glib/gstdio.h>

namespace viewer {

namespace {

constexpr const char* kGroup = "Configuration";
constexpr const char* kLastPage = "LastPageViewed";
constexpr const char* kZoom = "ZoomLevel";
constexpr const char* kPlace = "PlaceInPage";
constexpr const char* kBooks = "/Tessan/Folioquay/3.0/eBooks";

// 255 bytes is the longest file name that common Linux file systems take. Bytes from 0x80 up pass
// because c is unsigned; as signed chars they would compare below 0x20 and be refused.
bool IsPlainFileName(std::string_view name) {
    // A leading "=" marks the hex form; no plain name may look like one.
    if (name.empty() || name == "." || name == ".." || name.size() > 255 || name[0] == '=')
        return false;
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace

// For example, "a/b" becomes "=612F62", while "a-b" stays as it is. The empty GUID comes back
// empty, and callers decide what that means.
std::string BookFolderName(std::string_view bookGuid) {
    if (bookGuid.empty() || IsPlainFileName(bookGuid))
        return std::string(bookGuid);
    static const char kHex[] = "0123456789ABCDEF";
    // 255 bytes at most. A GUID whose hex form would be longer keeps the
    // hex of its first 100 bytes and the digest of all of it, so two long
    // GUIDs with the same start still get folders of their own.
    const bool cut = 1 + 2 * bookGuid.size() > 255;
    // 127 bytes give 1 + 254 = 255 characters and are kept whole; 128 would give 257, so only the
    // first 100 bytes are spelled out.
    const std::string_view shown = cut ? bookGuid.substr(0, 100) : bookGuid;
    std::string name = "=";
    for (unsigned char c : shown) {
        name += kHex[c >> 4];
        name += kHex[c & 15];
    }
    // "-" is not a hex digit, so a cut name can never equal the full hex form of another GUID.
    if (cut)
        name += "-" + platform::Md5Hex(bookGuid);
    return name;
}

TWebsiteDataFolders WebsiteDataFolders(std::string_view bookGuid) {
    return WebsiteDataFolders(g_get_user_data_dir(), g_get_user_cache_dir(), bookGuid);
}

TWebsiteDataFolders WebsiteDataFolders(const std::string& dataRoot, const std::string& cacheRoot,
                                       std::string_view bookGuid) {
    const std::string name = bookGuid.empty() ? std::string("=") : BookFolderName(bookGuid);
    return {dataRoot + kBooks + "/" + name, cacheRoot + kBooks + "/" + name};
}

std::string BookFileStamp(const book::TBook& book) {
    const book::TFileStream& file = book.Pages().File();
    // Four hex numbers, the code page and the separators take at most 82 characters, which leaves
    // 77 for the version; snprintf would cut a longer one.
    char stamp[160];
    std::snprintf(
        stamp, sizeof stamp, "%llx-%llx-%llx-%llx-cp%d-%s", static_cast<unsigned long long>(file.Size()),
        static_cast<unsigned long long>(file.Modified()), static_cast<unsigned long long>(file.Changed()),
        static_cast<unsigned long long>(file.Inode()), book.TextCodePage().Number(), FOLIOQUAY_VERSION);
    return stamp;
}

std::string BookFileCacheFolder(const std::string& bookCacheFolder, std::string_view stamp) {
    if (bookCacheFolder.empty())
        return {};
    namespace fs = std::filesystem;
    std::string folder = bookCacheFolder + "/" + std::string(stamp);
    // With an error code the iterator reports instead of throwing, and a failed step ends the
    // loop. The folder named by the stamp is skipped, so an unchanged book keeps its cache.
    std::error_code error;
    // Links are removed, never followed.
    for (fs::directory_iterator it(bookCacheFolder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename() == stamp)
            continue;
        // Kept apart from the loop's own error: an entry that cannot be removed is warned about,
        // and the ones after it are still tried.
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (removeError)
            g_warning("cannot remove the old page cache %s: %s", it->path().c_str(),
                      removeError.message().c_str());
    }
    // A book without a cache folder yet has nothing to remove, so that case stays silent.
    if (error && error != std::errc::no_such_file_or_directory)
        g_warning("cannot read the page cache folder %s: %s", bookCacheFolder.c_str(),
                  error.message().c_str());
    return folder;
}

TBookRegistry::TBookRegistry(std::string_view bookGuid) : TBookRegistry(g_get_user_config_dir(), bookGuid) {}

TBookRegistry::TBookRegistry(const std::string& configRoot, std::string_view bookGuid) {
    folder_ = configRoot + kBooks;
    const std::string name = BookFolderName(bookGuid);
    if (!name.empty())
        folder_ += "/" + name;
    // The result is not checked: without the folder, reads find no file, and WriteValues tries to
    // make it again.
    g_mkdir_with_parents(folder_.c_str(), 0700);
}

std::string TBookRegistry::ConfigurationFile() const {
    return folder_ + "/Configuration.ini";
}

std::optional<std::string> TBookRegistry::ReadValue(const char* key) const {
    g_autoptr(GKeyFile) file = g_key_file_new();
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file, ConfigurationFile().c_str(), G_KEY_FILE_NONE, &error)) {
        // No file yet is a book read for the first time.
        if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
            g_warning("%s is not read from %s: %s", key, ConfigurationFile().c_str(), error->message);
        g_clear_error(&error);
        return std::nullopt;
    }
    // A missing group, a missing key and a value that is not valid UTF-8 all come back as null
    // here, without a warning.
    g_autofree gchar* value = g_key_file_get_string(file, kGroup, key, nullptr);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

bool TBookRegistry::WriteValue(const char* key, const std::string& utf8) const {
    return WriteValues({{key, utf8}});
}

bool TBookRegistry::WriteValues(
    const std::vector<std::pair<const char*, std::optional<std::string>>>& values) const {
    // Used only to name the write in the warning below; of several values, the first one's key
    // stands for all.
    const char* key = values.empty() ? kGroup : values.front().first;
    g_mkdir_with_parents(folder_.c_str(), 0700);
    g_autoptr(GKeyFile) file = g_key_file_new();
    // Keep whatever else the file holds; only this value is ours to change.
    // A file that cannot be opened says so when it is written.
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file, ConfigurationFile().c_str(), G_KEY_FILE_KEEP_COMMENTS, &error) &&
        error->domain == G_KEY_FILE_ERROR)
        g_warning("%s is written anew, without its other values: %s", ConfigurationFile().c_str(),
                  error->message);
    // The same variable is handed to g_file_set_contents below, and GLib requires it to be null at
    // that point.
    g_clear_error(&error);
    for (const auto& [name, value] : values) {
        // An entry without a value removes its key. The error is ignored there, since a key that
        // was not in the file is already the wanted outcome.
        if (value)
            g_key_file_set_string(file, kGroup, name, value->c_str());
        else
            g_key_file_remove_key(file, kGroup, name, nullptr);
    }
    gsize length = 0;
    g_autofree gchar* data = g_key_file_to_data(file, &length, nullptr);
    // g_file_set_contents writes a temporary file and renames it over the old.
    const bool ok =
        data && g_file_set_contents(ConfigurationFile().c_str(), data, static_cast<gssize>(length), &error);
    // The reader goes on without its state; whoever runs it hears why, once.
    if (!ok)
        g_warning("%s is not stored: %s", key,
                  error != nullptr ? error->message : ConfigurationFile().c_str());
    g_clear_error(&error);
    return ok;
}

std::optional<std::string> TBookRegistry::ReadLastPageViewed() const {
    const std::optional<std::string> utf8 = ReadValue(kLastPage);
    std::string page;
    // A stored name that fails to convert counts as no page at all, so callers have one case to
    // handle.
    if (!utf8 || !platform::Utf8ToAnsi(*utf8, page))
        return std::nullopt;
    return page;
}

// Changes the page only; a stored place is left as it was. The overload taking a place sets or
// removes both together.
bool TBookRegistry::WriteLastPageViewed(std::string_view page) const {
    return WriteValue(kLastPage, platform::AnsiToUtf8(page));
}

std::string PagePlaceText(const TPagePlace& place) {
    return std::to_string(place.X) + " " + std::to_string(place.Y) + " " + std::to_string(place.Width) + " " +
           std::to_string(place.Height);
}

// Reads four runs of digits with spaces between or around them: "0 1200 800 5400" gives X 0, Y
// 1200, Width 800, Height 5400. A sign, a tab or a decimal point makes the whole text invalid.
std::optional<TPagePlace> ParsePagePlace(std::string_view text) {
    int fields[4] = {};
    size_t at = 0;
    for (int& field : fields) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        const size_t start = at;
        long long value = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            value = value * 10 + (text[at] - '0');
            // Checked after each digit, so value never exceeds 1000000009 before the return, and
            // an accepted one fits the int below. 100000000 is still taken, 100000001 is not.
            if (value > 100000000) // far past any page a view lays out
                return std::nullopt;
        }
        // No digit was read: the text ended early, as in "0 12 800", or another character stands
        // here.
        if (at == start)
            return std::nullopt;
        field = static_cast<int>(value);
    }
    while (at < text.size() && text[at] == ' ')
        ++at;
    // A fifth number or trailing text is refused rather than dropped.
    if (at != text.size())
        return std::nullopt;
    return TPagePlace{fields[0], fields[1], fields[2], fields[3]};
}

std::optional<TPagePlace> TBookRegistry::ReadPlaceInPage() const {
    const std::optional<std::string> text = ReadValue(kPlace);
    return text ? ParsePagePlace(*text) : std::nullopt;
}

// An absent place must remove the old one, or the next run would apply the scroll position of
// another page to this one.
bool TBookRegistry::WriteLastPageViewed(std::string_view page, const std::optional<TPagePlace>& place) const {
    return WriteValues({{kLastPage, platform::AnsiToUtf8(page)},
                        {kPlace, place ? std::optional<std::string>(PagePlaceText(*place)) : std::nullopt}});
}

std::optional<double> TBookRegistry::ReadZoomLevel() const {
    const std::optional<std::string> text = ReadValue(kZoom);
    // Empty text has to be caught here: strtod would convert nothing, leave end at the start,
    // which is also the end, and the level would read as 0.
    if (!text || text->empty())
        return std::nullopt;
    char* end = nullptr;
    // Takes "." as the decimal point in every locale. The check of end refuses "1.2x", and
    // isfinite refuses "inf" and "nan", which strtod accepts.
    const double level = g_ascii_strtod(text->c_str(), &end);
    if (end != text->c_str() + text->size() || !std::isfinite(level))
        return std::nullopt;
    return level;
}

bool TBookRegistry::WriteZoomLevel(double level) const {
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    // Four significant digits: 1.2 is stored as "1.2" and 2.0736 as "2.074", so a level read back
    // may differ slightly from the one written.
    g_ascii_formatd(text, sizeof text, "%.4g", level);
    return WriteValue(kZoom, text);
}

} // namespace viewer
