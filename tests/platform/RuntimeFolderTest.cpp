#include "platform/RuntimeFolder.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/runtime-test-XXXXXX";
        if (!mkdtemp(name))
            throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// What a reader's start made, seen from outside it.
struct Started {
    pid_t pid = -1;
    std::string folder;
    std::string runtimeDir; // XDG_RUNTIME_DIR as the reader left it
};

enum class End { Normally, Killed };

// A reader's start in a process of its own (the folder is made once per
// process), with XDG_RUNTIME_DIR as given (nullptr: unset) and the cache
// folder below home. It reports what it made, then waits for a byte: 'x'
// removes the folder and exits as main does; a kill ends it without that.
Started Start(const std::string& home, const char* runtimeDir, int& control) {
    int report[2], command[2];
    if (pipe(report) != 0 || pipe(command) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        close(command[1]);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        if (runtimeDir)
            setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        platform::MakePrivateRuntimeFolder();
        const char* now = std::getenv("XDG_RUNTIME_DIR");
        const std::string text = platform::PrivateRuntimeFolder() + "\n" + (now ? now : "") + "\n";
        [[maybe_unused]] ssize_t n = write(report[1], text.data(), text.size());
        close(report[1]);
        char byte = 0;
        if (read(command[0], &byte, 1) == 1 && byte == 'x')
            platform::RemovePrivateRuntimeFolder();
        _exit(0);
    }
    close(report[1]);
    close(command[0]);
    control = command[1];
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    Started s;
    s.pid = pid;
    const size_t line = text.find('\n');
    s.folder = text.substr(0, line);
    s.runtimeDir =
        line == std::string::npos ? "" : text.substr(line + 1, text.find('\n', line + 1) - line - 1);
    return s;
}

void Finish(const Started& s, int control, End end) {
    if (end == End::Killed)
        kill(s.pid, SIGKILL);
    else [[maybe_unused]]
        ssize_t n = write(control, "x", 1);
    close(control);
    int status = 0;
    waitpid(s.pid, &status, 0);
}

// The watcher removes the folder a little after its reader died.
bool GoneSoon(const std::string& folder) {
    for (int i = 0; i < 200; ++i) {
        if (!fs::exists(folder))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Where the folder is made, what XDG_RUNTIME_DIR then says, and that it is
// gone however its reader ended.
TEST(RuntimeFolder, MadeThenGoneHoweverTheReaderEnds) {
    TempDir home;
    const std::string session = home.Path() + "/session";
    fs::create_directories(session);
    const std::string file = home.Path() + "/a-file";
    std::ofstream(file) << "x";
    const std::string cacheParent = home.Path() + "/cache/Tessan/Folioquay/runtime";
    const struct {
        const char* what;
        const char* runtimeDir;
        std::string parent;
        bool ownRuntimeDir; // XDG_RUNTIME_DIR names the folder afterwards
    } cases[] = {
        {"the session's runtime folder", session.c_str(), session + "/folioquay", false},
        {"no XDG_RUNTIME_DIR", nullptr, cacheParent, true},
        {"a relative XDG_RUNTIME_DIR", "runtime", cacheParent, true},
        {"XDG_RUNTIME_DIR names a file", file.c_str(), cacheParent, true},
    };
    for (const auto& c : cases) {
        for (End end : {End::Normally, End::Killed}) {
            SCOPED_TRACE(std::string(c.what) + (end == End::Killed ? ", killed" : ", ending normally"));
            int control = -1;
            const Started s = Start(home.Path(), c.runtimeDir, control);
            EXPECT_EQ(fs::path(s.folder).parent_path(), c.parent);
            EXPECT_EQ(fs::path(s.folder).filename().string().substr(0, 4), "run-");
            struct stat st {};
            ASSERT_EQ(stat(s.folder.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(s.runtimeDir, c.ownRuntimeDir ? s.folder : std::string(c.runtimeDir));
            // Its reader runs: another start's clean-up leaves it.
            EXPECT_EQ(platform::RemoveEndedRuntimeFolders(c.parent), 0u);
            EXPECT_TRUE(fs::exists(s.folder));
            std::ofstream(s.folder + "/fonts.conf") << "something of the run";
            Finish(s, control, end);
            EXPECT_TRUE(GoneSoon(s.folder));
        }
    }
}

// What the next start finds next to its own folder: the folders of readers
// that ended (their lock free, or no lock at all) go; a running reader's,
// one still being made, and anything not named as ours stay.
TEST(RuntimeFolder, NextStartRemovesEndedReadersFolders) {
    TempDir parent;
    const std::string& p = parent.Path();
    for (const char* name : {"run-ended1", "run-nolock", "run-live", ".new-making", "mine"})
        fs::create_directories(p + "/" + name);
    for (const char* name : {"run-ended1", "run-live"})
        std::ofstream(p + "/" + name + "/lock") << "";
    std::ofstream(p + "/run-ended1/fonts.conf") << "left";
    fs::create_directory_symlink(p + "/mine", p + "/run-link");
    const int live = open((p + "/run-live/lock").c_str(), O_RDWR);
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    EXPECT_EQ(platform::RemoveEndedRuntimeFolders(p), 3u);
    for (const char* gone : {"run-ended1", "run-nolock", "run-link"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(p + "/" + gone))) << gone;
    for (const char* kept : {"run-live", ".new-making", "mine"})
        EXPECT_TRUE(fs::is_directory(p + "/" + kept)) << kept;
    close(live);
    EXPECT_EQ(platform::RemoveEndedRuntimeFolders(p), 1u);
    EXPECT_FALSE(fs::exists(p + "/run-live"));
}

} // namespace
