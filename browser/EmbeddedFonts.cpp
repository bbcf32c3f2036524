#include "browser/EmbeddedFonts.h"

#include "platform/Log.h"
#include "platform/Md5.h"
#include "platform/RuntimeFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <set>
#include <stdexcept>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// After fontconfig.h, which fcfreetype.h builds on.
#include <fontconfig/fcfreetype.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace browser {

namespace {

const FcChar8* FcText(const std::string& text) {
    return reinterpret_cast<const FcChar8*>(text.c_str());
}

std::string CreateError(const std::string& name, int error) {
    return "Cannot create file \"" + name + "\". " + std::strerror(error);
}

// Writes the whole font, creating the file or overwriting a leftover one.
void WriteFontFile(const std::string& name, std::string_view bytes) {
    // A symbolic link in the font folder is not ours to write through.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        throw std::runtime_error(CreateError(name, errno));
    int error = 0;
    for (size_t done = 0; done < bytes.size() && error == 0;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n >= 0)
            done += static_cast<size_t>(n);
        else if (errno != EINTR)
            error = errno;
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0)
        throw std::runtime_error(CreateError(name, error));
}

// Whether fontconfig takes the bytes for a font, asked before they are
// written anywhere.
bool IsFont(std::string_view bytes) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    bool font = false;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                           static_cast<FT_Long>(bytes.size()), 0, &face) == 0) {
        if (FcPattern* pattern = FcFreeTypeQueryFace(face, FcText(""), 0, nullptr)) {
            font = true;
            FcPatternDestroy(pattern);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return font;
}

// Rebuilds the folder's fontconfig cache from what is on disk now. A process
// that starts later (the web process above all) trusts a cache as long as
// the folder's modification time matches it, and overwriting a file does
// not change that time: without the rebuild the web process would describe
// the new file by the old one's entry. Rebuilding here also spares the web
// process the scan at its start.
void RefreshFolderCache(const std::string& folder) {
    if (FcCache* cache = FcDirCacheRead(FcText(folder), FcTrue, nullptr))
        FcDirCacheUnload(cache);
    else
        g_debug("the font cache of %s cannot be rebuilt", folder.c_str());
}

// Drops the given files from this process's application fonts and keeps
// every other application font.
void ForgetApplicationFonts(const std::set<std::string>& names) {
    FcConfig* config = FcConfigGetCurrent();
    std::vector<std::string> keep; // in the order they were added
    std::set<std::string> kept;    // a file with several faces is listed once per face
    bool ours = false;
    if (FcFontSet* set = FcConfigGetFonts(config, FcSetApplication)) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
                continue;
            std::string name(reinterpret_cast<const char*>(file));
            if (names.count(name) != 0)
                ours = true;
            else if (kept.insert(name).second)
                keep.push_back(std::move(name));
        }
    }
    if (!ours)
        return;
    FcConfigAppFontClear(config);
    for (const std::string& name : keep)
        FcConfigAppFontAddFile(config, FcText(name));
}

bool FileExists(const std::string& name) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0;
}

bool IsHexDigest(std::string_view s) {
    if (s.size() != 32)
        return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// The digest of one of our font files' names, "__<MD5>_<i>.TTF", or nothing.
std::string_view DigestOfFontFile(std::string_view name) {
    if (name.size() < 2 + 32 + 1 + 1 + 4 || name.substr(0, 2) != "__" ||
        name.substr(name.size() - 4) != ".TTF" || name[34] != '_' || !IsHexDigest(name.substr(2, 32)))
        return {};
    for (char c : name.substr(35, name.size() - 35 - 4)) {
        if (c < '0' || c > '9')
            return {};
    }
    return name.substr(2, 32);
}

std::string LockFileName(const std::string& folder, std::string_view digest) {
    return folder + "/__" + std::string(digest) + ".lock";
}

// The lock file's descriptor, locked as asked (the clean-up asks for
// LOCK_EX | LOCK_NB; an earlier version's reader that shows the fonts holds
// LOCK_SH); -1 when it cannot be had. A lock on a file that the clean-up
// removed meanwhile is no lock: the file is opened again.
int OpenLock(const std::string& name, int operation) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        int locked;
        while ((locked = ::flock(fd, operation)) != 0 && errno == EINTR) {
        }
        struct stat held {
        }, named{};
        if (locked == 0 && ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return fd;
        ::close(fd);
        if (locked != 0)
            return -1;
    }
    return -1;
}

// The configuration the reader's own includes: the user's FONTCONFIG_FILE,
// which the page processes' sandbox does not show by itself.
std::string g_includedConfig = "fonts.conf";

std::string XmlText(const std::string& text) {
    gchar* escaped = g_markup_escape_text(text.c_str(), -1);
    std::string result = escaped;
    g_free(escaped);
    return result;
}

} // namespace

size_t RemoveOrphanFonts(const std::string& folder) {
    std::set<std::string> digests;
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view digest = DigestOfFontFile(entry->d_name);
            if (digest.empty())
                continue;
            digests.emplace(digest);
            files.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    } else if (errno != ENOENT) {
        g_debug("cannot look for fonts left behind in %s: %s", folder.c_str(), g_strerror(errno));
    }
    size_t removed = 0;
    for (const std::string& digest : digests) {
        const std::string lock = LockFileName(folder, digest);
        const int fd = OpenLock(lock, LOCK_EX | LOCK_NB);
        if (fd < 0)
            continue; // a book of this digest is showing its fonts
        // Only files such as we write: a link or a folder under one of our
        // names is not ours, and stays.
        const std::string prefix = folder + "/";
        for (const std::string& file : files) {
            const std::string path = prefix + file;
            struct stat st {};
            if (DigestOfFontFile(file) == digest && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::unlink(path.c_str()) == 0)
                ++removed;
        }
        ::unlink(lock.c_str());
        ::close(fd);
    }
    if (removed != 0) {
        g_message("removed %zu font files left by books that ended without removing them", removed);
        RefreshFolderCache(folder);
    }
    return removed;
}

std::string UserFontFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/fonts";
    const char* home = std::getenv("HOME");
    const std::string base = home && home[0] != '\0' ? home : g_get_home_dir();
    return base + "/.local/share/fonts";
}

std::string BookFontFolder() {
    return platform::PrivateRuntimeFolder() + "/fonts";
}

std::vector<std::string> BookFontSandboxPaths() {
    std::vector<std::string> paths = {BookFontFolder(), platform::PrivateRuntimeFolder() + "/fontconfig"};
    if (g_includedConfig[0] == '/')
        paths.push_back(g_includedConfig);
    return paths;
}

void UseBookFontConfiguration() {
    if (platform::PrivateRuntimeFolder().empty())
        return;
    const std::string config = platform::PrivateRuntimeFolder() + "/fontconfig";
    if (g_mkdir_with_parents(BookFontFolder().c_str(), 0700) != 0 ||
        g_mkdir_with_parents((config + "/cache").c_str(), 0700) != 0) {
        g_warning("cannot make the book's font folders in %s: %s", platform::PrivateRuntimeFolder().c_str(),
                  g_strerror(errno));
        return;
    }
    // The user's configuration as fontconfig would have read it: the file
    // FONTCONFIG_FILE names, else fonts.conf in fontconfig's own folders.
    // The cache folder comes first, so that it is the one written to: no
    // cache of the book's fonts lands in the user's shared cache.
    const char* user = std::getenv("FONTCONFIG_FILE");
    g_includedConfig = user && user[0] != '\0' ? user : "fonts.conf";
    const std::string& included = g_includedConfig;
    const std::string text = "<?xml version=\"1.0\"?>\n"
                             "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                             "<fontconfig>\n"
                             "  <cachedir>" +
                             XmlText(config + "/cache") +
                             "</cachedir>\n"
                             "  <include ignore_missing=\"yes\">" +
                             XmlText(included) +
                             "</include>\n"
                             "  <dir>" +
                             XmlText(BookFontFolder()) +
                             "</dir>\n"
                             "</fontconfig>\n";
    const std::string file = config + "/fonts.conf";
    GError* error = nullptr;
    if (!g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
        g_warning("the book's fonts reach no page: %s", error->message);
        g_clear_error(&error);
        return;
    }
    ::setenv("FONTCONFIG_FILE", file.c_str(), 1);
}

std::string FontFileName(const std::string& folder, const std::string& bookGuid, size_t index) {
    std::string name = folder;
    if (name.empty() || name.back() != '/')
        name += '/';
    return name + "__" + platform::Md5Hex(bookGuid) + "_" + std::to_string(index) + ".TTF";
}

void InstallBookFonts(const book::TBookSettings& book) {
    // What earlier versions, killed while they showed their fonts, left in
    // the user's font folder.
    RemoveOrphanFonts(UserFontFolder());
    InstallBookFonts(book, BookFontFolder());
}

void InstallBookFonts(const book::TBookSettings& book, const std::string& folder) {
    if (book.FontStreams.empty())
        return;
    // A failure here shows as the first file's creation error.
    g_mkdir_with_parents(folder.c_str(), 0700);
    bool written = false;
    try {
        for (size_t i = 0; i < book.FontStreams.size(); ++i) {
            const std::string name = FontFileName(folder, book.BookGuid, i);
            if (!IsFont(book.FontStreams[i])) {
                g_warning("font %zu of the book is no font: left out", i);
                continue;
            }
            WriteFontFile(name, book.FontStreams[i]);
            written = true;
            if (!FcConfigAppFontAddFile(nullptr, FcText(name)))
                g_warning("font %zu of the book (%s) cannot be installed", i, name.c_str());
        }
    } catch (...) {
        // The fonts written before the failure are installed all the same.
        if (written)
            RefreshFolderCache(folder);
        throw;
    }
    if (written)
        RefreshFolderCache(folder);
}

void RemoveBookFonts(const book::TBookSettings& book) noexcept {
    RemoveBookFonts(book, BookFontFolder());
}

void RemoveBookFonts(const book::TBookSettings& book, const std::string& folder) noexcept {
    try {
        if (book.FontStreams.empty())
            return;
        std::set<std::string> names;
        bool removed = false;
        for (size_t i = 0; i < book.FontStreams.size(); ++i) {
            std::string name = FontFileName(folder, book.BookGuid, i);
            if (FileExists(name)) {
                if (::unlink(name.c_str()) == 0)
                    removed = true;
                else
                    g_warning("cannot remove the book's font %s: %s", name.c_str(), g_strerror(errno));
            }
            names.insert(std::move(name));
        }
        ForgetApplicationFonts(names);
        if (removed)
            RefreshFolderCache(folder);
    } catch (...) {
        // Only memory can run out here; the hide step goes on regardless.
        g_warning("the book's fonts are not all removed: %s", platform::CaughtText());
    }
}

} // namespace browser
