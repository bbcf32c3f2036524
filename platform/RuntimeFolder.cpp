#include "platform/RuntimeFolder.h"

#include "platform/Log.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <glib.h>
#include <string_view>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view kRunPrefix = "run-";

std::string g_folder;
bool g_made = false;    // g_folder exists and is this reader's
int g_watcherPipe = -1; // the write end; the watcher wakes when it closes
pid_t g_watcher = -1;

// A runtime folder of the session's that this user can make folders in.
bool UsableRuntimeDir(const char* dir) {
    struct stat st {};
    return dir && dir[0] == '/' && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(dir, W_OK | X_OK) == 0;
}

void RemoveTree(const std::string& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// The watcher: the forked copy of the reader, before any thread, that waits
// for the reader's end (its pipe's write end closes with the reader's last
// descriptor, whatever killed it) and then removes the folder. It holds no
// terminal and no pipe of whoever started the reader, and signals meant for
// the reader (a terminal's, a `timeout`'s) leave it running to do its work.
[[noreturn]] void RunWatcher(int readEnd, int lockFd, const std::string& folder) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        ::signal(sig, SIG_IGN);
    ::prctl(PR_SET_NAME, "folioquay-watch", 0, 0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null, fd);
    // Every descriptor but the two it needs: the pipe, and the lock, which
    // it keeps until the folder is gone.
    const unsigned low = static_cast<unsigned>(std::min(readEnd, lockFd));
    const unsigned high = static_cast<unsigned>(std::max(readEnd, lockFd));
    if (low > 3)
        ::close_range(3, low - 1, 0);
    if (high > low + 1)
        ::close_range(low + 1, high - 1, 0);
    ::close_range(high + 1, ~0U, 0);
    char byte = 0;
    ssize_t n;
    while ((n = ::read(readEnd, &byte, 1)) != 0 && (n > 0 || errno == EINTR)) {
    }
    RemoveTree(folder);
    ::_exit(0);
}

void StartWatcher(int lockFd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        g_warning("the private folder %s is not watched: %s", g_folder.c_str(), g_strerror(errno));
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0)
        RunWatcher(fds[0], lockFd, g_folder);
    ::close(fds[0]);
    if (pid < 0) {
        g_warning("the private folder %s is not watched: %s", g_folder.c_str(), g_strerror(errno));
        ::close(fds[1]);
        return;
    }
    g_watcherPipe = fds[1];
    g_watcher = pid;
}

// The lock of a runtime folder, taken without waiting: -1 while its reader
// runs (or when it is gone already).
int TakeLock(const std::string& folder, bool& missing) {
    const std::string name = folder + "/lock";
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    missing = fd < 0 && errno == ENOENT;
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

size_t RemoveEndedRuntimeFolders(const std::string& parent) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(parent.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::string_view(entry->d_name).substr(0, kRunPrefix.size()) == kRunPrefix)
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    size_t removed = 0;
    for (const std::string& name : names) {
        std::string path = parent;
        path += "/";
        path += name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // A folder is named run-* only once its lock is held (it is
            // made under another name), so one without a lock file is a
            // leftover too.
            bool missing = false;
            const int fd = TakeLock(path, missing);
            if (fd < 0 && !missing)
                continue;
            RemoveTree(path);
            if (fd >= 0)
                ::close(fd);
        } else {
            RemoveTree(path); // a link or a file in our place is no reader's
        }
        ++removed;
    }
    return removed;
}

void MakePrivateRuntimeFolder() {
    if (!g_folder.empty())
        return;
    const char* set = std::getenv("XDG_RUNTIME_DIR");
    const std::string session = set ? set : "";
    const bool own = !UsableRuntimeDir(set);
    const std::string parent =
        own ? std::string(g_get_user_cache_dir()) + "/Tessan/Folioquay/runtime" : session + "/folioquay";
    // What is written into it later fails with the reason, under a name
    // that says where.
    g_folder = parent + "/run";
    if (g_mkdir_with_parents(parent.c_str(), 0700) != 0) {
        g_warning("cannot make the reader's private folder in %s: %s", parent.c_str(), g_strerror(errno));
        return;
    }
    const size_t ended = RemoveEndedRuntimeFolders(parent);
    if (ended != 0)
        g_debug("removed %zu private folders of readers that ended", ended);
    // Made and locked under a name the clean-up passes by, then named.
    std::string made = parent + "/.new-XXXXXX";
    if (!::mkdtemp(made.data())) {
        g_warning("cannot make the reader's private folder in %s: %s", parent.c_str(), g_strerror(errno));
        return;
    }
    const std::string lock = made + "/lock";
    const int lockFd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    const std::string folder = parent + "/" + std::string(kRunPrefix) + made.substr(made.size() - 6);
    if (lockFd < 0 || ::flock(lockFd, LOCK_EX) != 0 || ::rename(made.c_str(), folder.c_str()) != 0) {
        g_warning("cannot make the reader's private folder %s: %s", folder.c_str(), g_strerror(errno));
        if (lockFd >= 0)
            ::close(lockFd);
        RemoveTree(made);
        return;
    }
    g_folder = folder;
    g_made = true;
    // The lock stays held, on this descriptor, for the reader's life.
    StartWatcher(lockFd);
    if (own) {
        // Before any GLib call reads it: GLib, the web engine and the
        // toolkit put this run's sockets there.
        ::setenv("XDG_RUNTIME_DIR", g_folder.c_str(), 1);
        g_debug("no usable XDG_RUNTIME_DIR; the reader's own is %s", g_folder.c_str());
    }
}

const std::string& PrivateRuntimeFolder() {
    return g_folder;
}

void RemovePrivateRuntimeFolder() noexcept {
    if (g_made) {
        g_made = false;
        RemoveTree(g_folder);
    }
    if (g_watcherPipe < 0)
        return;
    ::close(g_watcherPipe);
    g_watcherPipe = -1;
    int status = 0;
    while (::waitpid(g_watcher, &status, 0) < 0 && errno == EINTR) {
    }
    g_watcher = -1;
}

} // namespace platform
