#include "browser/EmbeddedFonts.h"

#include "platform/Log.h"
#include "platform/Md5.h"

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

bool IsFontFile(const std::string& name) {
    int faces = 0;
    FcPattern* pattern = FcFreeTypeQuery(FcText(name), 0, nullptr, &faces);
    if (!pattern)
        return false;
    FcPatternDestroy(pattern);
    return true;
}

// Rebuilds the folder's fontconfig cache from what is on disk now. A process
// that starts later (the web process above all) trusts a cache as long as
// the folder's modification time matches it, and overwriting a leftover
// file does not change that time: without the rebuild the web process would
// describe the new file by the old one's entry. Rebuilding here also spares
// the web process the scan at its start.
void RefreshFolderCache(const std::string& folder) {
    if (FcCache* cache = FcDirCacheRead(FcText(folder), FcTrue, nullptr))
        FcDirCacheUnload(cache);
    else
        g_log(platform::kLogDomain, G_LOG_LEVEL_DEBUG, "the font cache of %s cannot be rebuilt",
              folder.c_str());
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

// The lock file's descriptor, locked as asked: LOCK_SH (blocking) by a
// book that installs its fonts, LOCK_EX | LOCK_NB by the clean-up of fonts
// nobody holds; -1 when it cannot be had. A lock on a file that the clean-up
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

// The lock of the fonts this process has installed: held from the first
// font written until they are removed, so that another reader's clean-up
// knows them for a live book's.
int g_heldLock = -1;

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
        g_log(platform::kLogDomain, G_LOG_LEVEL_DEBUG, "cannot look for fonts left behind in %s: %s",
              folder.c_str(), g_strerror(errno));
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
        g_log("folioquay", G_LOG_LEVEL_MESSAGE,
              "removed %zu font files left by books that ended without removing them", removed);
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

std::string FontFileName(const std::string& folder, const std::string& bookGuid, size_t index) {
    std::string name = folder;
    if (name.empty() || name.back() != '/')
        name += '/';
    return name + "__" + platform::Md5Hex(bookGuid) + "_" + std::to_string(index) + ".TTF";
}

void InstallBookFonts(const book::TBookSettings& book) {
    const std::string folder = UserFontFolder();
    // What readers killed before their fonts were removed left behind.
    RemoveOrphanFonts(folder);
    if (book.FontStreams.empty())
        return;
    // A failure here shows as the first file's creation error.
    g_mkdir_with_parents(folder.c_str(), 0755);
    if (g_heldLock < 0) {
        const std::string lock = LockFileName(folder, platform::Md5Hex(book.BookGuid));
        g_heldLock = OpenLock(lock, LOCK_SH);
        // Unlocked, the fonts may be taken for a dead reader's by another
        // reader's clean-up.
        if (g_heldLock < 0)
            g_log(platform::kLogDomain, G_LOG_LEVEL_WARNING, "cannot lock the book's fonts (%s): %s",
                  lock.c_str(), g_strerror(errno));
    }
    try {
        for (size_t i = 0; i < book.FontStreams.size(); ++i) {
            const std::string name = FontFileName(folder, book.BookGuid, i);
            WriteFontFile(name, book.FontStreams[i]);
            if (!IsFontFile(name))
                g_log(platform::kLogDomain, G_LOG_LEVEL_WARNING,
                      "font %zu of the book (%s) is no font: left out", i, name.c_str());
            else if (!FcConfigAppFontAddFile(nullptr, FcText(name)))
                g_log(platform::kLogDomain, G_LOG_LEVEL_WARNING,
                      "font %zu of the book (%s) cannot be installed", i, name.c_str());
        }
    } catch (...) {
        // The fonts written before the failure are installed all the same.
        RefreshFolderCache(folder);
        throw;
    }
    RefreshFolderCache(folder);
}

void RemoveBookFonts(const book::TBookSettings& book) noexcept {
    try {
        if (book.FontStreams.empty())
            return;
        const std::string folder = UserFontFolder();
        // Another copy of the same book that still shows them shares the
        // lock: its fonts stay, and it removes them when it goes.
        const std::string lock = LockFileName(folder, platform::Md5Hex(book.BookGuid));
        const bool alone = g_heldLock < 0 || ::flock(g_heldLock, LOCK_EX | LOCK_NB) == 0;
        std::set<std::string> names;
        bool removed = false;
        for (size_t i = 0; i < book.FontStreams.size(); ++i) {
            std::string name = FontFileName(folder, book.BookGuid, i);
            if (alone && FileExists(name)) {
                if (::unlink(name.c_str()) == 0)
                    removed = true;
                else
                    g_log(platform::kLogDomain, G_LOG_LEVEL_WARNING, "cannot remove the book's font %s: %s",
                          name.c_str(), g_strerror(errno));
            }
            names.insert(std::move(name));
        }
        if (g_heldLock >= 0) {
            if (alone)
                ::unlink(lock.c_str());
            ::close(g_heldLock);
            g_heldLock = -1;
        }
        ForgetApplicationFonts(names);
        if (removed)
            RefreshFolderCache(folder);
    } catch (...) {
        // Only memory can run out here; the hide step goes on regardless.
        g_log(platform::kLogDomain, G_LOG_LEVEL_WARNING, "the book's fonts are not all removed: %s",
              platform::CaughtText());
    }
}

} // namespace browser
