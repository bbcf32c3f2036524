#include "browser/EmbeddedFonts.h"

#include "platform/Md5.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <set>
#include <stdexcept>
#include <string_view>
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

} // namespace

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

void InstallBookFonts(const book::TBook& book) {
    if (book.FontStreams.empty())
        return;
    const std::string folder = UserFontFolder();
    // A failure here shows as the first file's creation error.
    g_mkdir_with_parents(folder.c_str(), 0755);
    try {
        for (size_t i = 0; i < book.FontStreams.size(); ++i) {
            const std::string name = FontFileName(folder, book.BookGuid, i);
            WriteFontFile(name, book.FontStreams[i]);
            if (IsFontFile(name))
                FcConfigAppFontAddFile(nullptr, FcText(name));
        }
    } catch (...) {
        // The fonts written before the failure are installed all the same.
        RefreshFolderCache(folder);
        throw;
    }
    RefreshFolderCache(folder);
}

void RemoveBookFonts(const book::TBook& book) noexcept {
    try {
        if (book.FontStreams.empty())
            return;
        const std::string folder = UserFontFolder();
        std::set<std::string> names;
        bool removed = false;
        for (size_t i = 0; i < book.FontStreams.size(); ++i) {
            std::string name = FontFileName(folder, book.BookGuid, i);
            if (FileExists(name))
                removed = ::unlink(name.c_str()) == 0 || removed;
            names.insert(std::move(name));
        }
        ForgetApplicationFonts(names);
        if (removed)
            RefreshFolderCache(folder);
    } catch (...) {
        // Only memory can run out here; the hide step goes on regardless.
    }
}

} // namespace browser
