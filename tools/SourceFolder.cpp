/*
 * Walks a folder tree and returns its regular files, each as a page name such as "/sub/a.html"
 * paired with its path, sorted by name. CollectSource runs one Walker, whose Folder lists a
 * directory and hands each child to Entry, which records a file or calls Folder again for a
 * directory. Symbolic links are followed, so files are matched by identity rather than path, both
 * to stop loops and to honour Skip. Unreadable entries end the walk with SourceError.
 */
#include "tools/SourceFolder.h"

#include "platform/Translation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <utility>

namespace fs = std::filesystem;

namespace tools {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return platform::Tr("a named pipe");
    if (S_ISSOCK(mode))
        return platform::Tr("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return platform::Tr("a device");
    return platform::Tr("of an unknown kind");
}

// Inode numbers are unique only within one device, so both fields are needed to tell whether two
// paths lead to the same file.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

class Walker {
public:
    Walker(const fs::path& root, const SourceOptions& options) : root_(root), options_(options) {
        for (const fs::path& p : options_.Skip) {
            // A Skip path that cannot be examined, such as a file not yet created, is ignored
            // without a warning.
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0)
                skip_.push_back({st.st_dev, st.st_ino});
        }
    }

    std::vector<SourceFile> Run() {
        struct stat st {};
        if (::stat(root_.c_str(), &st) != 0)
            throw SourceError(
                platform::Format(platform::Tr("cannot read %s: %s"), root_.string(), std::strerror(errno)));
        Folder(root_, "", {st.st_dev, st.st_ino});
        // readdir gives no particular order; sorting makes the result independent of the file
        // system.
        std::sort(files_.begin(), files_.end(),
                  [](const SourceFile& a, const SourceFile& b) { return a.Name < b.Name; });
        return std::move(files_);
    }

private:
    // name is the folder's page-name prefix ("" for the root, "/sub" below).
    void Folder(const fs::path& dir, const std::string& name, FileId id) {
        open_.push_back(id);
        std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
        if (!d)
            throw SourceError(
                platform::Format(platform::Tr("cannot read %s: %s"), dir.string(), std::strerror(errno)));
        std::vector<std::string> children;
        // readdir returns null both at the end and on failure, and only errno tells the two apart,
        // so it must be cleared first.
        errno = 0;
        while (const dirent* e = ::readdir(d.get())) {
            std::string child = e->d_name;
            if (child == "." || child == "..")
                continue;
            // This drops hidden folders too, with everything below them.
            if (child[0] == '.' && !options_.IncludeHidden)
                continue;
            children.push_back(std::move(child));
        }
        if (errno != 0)
            throw SourceError(
                platform::Format(platform::Tr("cannot read %s: %s"), dir.string(), std::strerror(errno)));
        // Closed before descending, so a deep tree does not hold one descriptor per level.
        d.reset();
        for (const std::string& child : children) {
            std::string childName = name;
            childName += '/';
            childName += child;
            Entry(dir / child, childName);
        }
        // Only ancestors stay listed, so two links to the same outside folder are both walked, and
        // its files appear under both names.
        open_.pop_back();
    }

    void Entry(const fs::path& path, const std::string& name) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            throw SourceError(
                platform::Format(platform::Tr("cannot read %s: %s"), path.string(), std::strerror(errno)));
        // For a working link, the stat below replaces st with the target's data, so the later
        // checks judge the target.
        const bool link = S_ISLNK(st.st_mode);
        if (link && ::stat(path.c_str(), &st) != 0) {
            // Saved because read_symlink may change errno before the message is built.
            const int why = errno;
            std::error_code ec;
            const fs::path target = fs::read_symlink(path, ec);
            const std::string to = ec ? std::string() : " -> " + target.string();
            Broken(path.string() + to + ": " +
                   (why == ELOOP ? std::string(platform::Tr("link loop"))
                                 : platform::Format(platform::Tr("broken link (%s)"), std::strerror(why))));
            return;
        }
        const FileId id{st.st_dev, st.st_ino};
        if (S_ISDIR(st.st_mode)) {
            // A folder that is already open above us would be walked for ever.
            if (std::find(open_.begin(), open_.end(), id) != open_.end()) {
                Broken(platform::Format(platform::Tr("%s: link loop (leads back to a folder it lies in)"),
                                        path.string()));
                return;
            }
            Folder(path, name, id);
            return;
        }
        // Sockets, pipes and devices are not pages.
        if (!S_ISREG(st.st_mode)) {
            if (options_.Warn)
                options_.Warn(platform::Format(platform::Tr("left out %s: %s, not a file"), path.string(),
                                               KindOf(st.st_mode)));
            return;
        }
        // Compared by identity, so links to a skipped file are left out too. Directories have
        // already returned above, so a folder in Skip has no effect.
        if (std::find(skip_.begin(), skip_.end(), id) != skip_.end())
            return;
        files_.push_back({name, path.string()});
    }

    // Returns only when SkipBrokenLinks is set; callers must then leave the entry out.
    void Broken(const std::string& what) {
        if (!options_.SkipBrokenLinks)
            throw SourceError(
                platform::Format(platform::Tr("%s (--skip-broken-links leaves such links out)"), what));
        if (options_.Warn)
            options_.Warn(platform::Format(platform::Tr("skipped %s"), what));
    }

    fs::path root_;
    const SourceOptions& options_;
    std::vector<FileId> skip_;
    std::vector<FileId> open_; // folders from the root down to the one walked
    std::vector<SourceFile> files_;
};

} // namespace

std::vector<SourceFile> CollectSource(const fs::path& root, const SourceOptions& options) {
    return Walker(root, options).Run();
}

} // namespace tools
