#include "browser/EmbeddedFonts.h"

#include "FontFixture.h"
#include "platform/Md5.h"
#include "tests/support/LogLines.h"
#include "tools/pack/Pack.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fontconfig/fontconfig.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kGuid = "7C1D5E2A-90B4-4F6E-8A3D-1E2F3A4B5C6D";

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/fonts-test-XXXXXX";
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

// The fonts are made once: renaming reads the source font each time.
const std::string& FontA() {
    static const std::string font = fonttest::RenamedFont("Folio Serif0");
    return font;
}
const std::string& FontB() {
    static const std::string font = fonttest::RenamedFont("Folio Serif1");
    return font;
}
const std::string kNotAFont = "This is not a TrueType file.";

std::unique_ptr<book::TBook> BookWithFonts(const TempDir& dir, const std::vector<std::string>& fonts) {
    pack::BookSpec bookSpec;
    bookSpec.BookGuid = kGuid;
    for (const std::string& font : fonts)
        bookSpec.FontStreams.emplace_back(font);
    bookSpec.Pages = {{"/index.html", "<p>fonts</p>"}};
    const std::string path = dir.Path() + "/fonts.book";
    std::ofstream(path, std::ios::binary) << pack::BuildContainer(bookSpec);
    auto opened = std::make_unique<book::TBook>(path);
    if (!opened->IsLoaded() || opened->Settings().FontStreams.size() != fonts.size())
        throw std::runtime_error("fixture book did not load: " + opened->LoadError());
    return opened;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Files of this process's fontconfig application fonts.
std::set<std::string> AppFontFiles() {
    std::set<std::string> files;
    if (FcFontSet* set = FcConfigGetFonts(nullptr, FcSetApplication)) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
                files.insert(reinterpret_cast<const char*>(file));
        }
    }
    return files;
}

// What a process started now finds through fontconfig: file -> families.
// This is how the web view's web process sees the fonts when it starts.
std::map<std::string, std::string> FreshProcessFonts() {
    std::map<std::string, std::string> fonts;
    FILE* pipe = popen("fc-list --format '%{file}\\t%{family}\\n'", "r");
    if (!pipe)
        return fonts;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        const size_t tab = text.find('\t');
        if (tab != std::string::npos)
            fonts[text.substr(0, tab)] = text.substr(tab + 1);
    }
    pclose(pipe);
    return fonts;
}

class EmbeddedFonts : public ::testing::Test {
protected:
    void SetUp() override {
        FcConfigAppFontClear(nullptr);
        setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        folder_ = data_.Path() + "/fonts";
    }
    void TearDown() override { FcConfigAppFontClear(nullptr); }

    std::string Name(size_t index) const { return browser::FontFileName(folder_, kGuid, index); }

    TempDir data_;
    TempDir books_;
    std::string folder_;
};

TEST(FontNames, FolderAndFileName) {
    struct Case {
        const char* xdgDataHome; // nullptr: unset
        const char* folder;
    };
    const Case cases[] = {
        {"/data/home", "/data/home/fonts"},
        {nullptr, "/home/reader/.local/share/fonts"},
        {"", "/home/reader/.local/share/fonts"},
        // A relative XDG_DATA_HOME is invalid and ignored.
        {"data", "/home/reader/.local/share/fonts"},
    };
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string savedData = saved ? saved : "";
    setenv("HOME", "/home/reader", 1);
    for (const Case& c : cases) {
        if (c.xdgDataHome)
            setenv("XDG_DATA_HOME", c.xdgDataHome, 1);
        else
            unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(browser::UserFontFolder(), c.folder) << (c.xdgDataHome ? c.xdgDataHome : "(unset)");
    }
    setenv("HOME", savedHome.c_str(), 1);
    if (saved)
        setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");

    const std::string digest = platform::Md5Hex(kGuid);
    EXPECT_EQ(browser::FontFileName("/f", kGuid, 0), "/f/__" + digest + "_0.TTF");
    EXPECT_EQ(browser::FontFileName("/f/", kGuid, 12), "/f/__" + digest + "_12.TTF");
}

TEST_F(EmbeddedFonts, BookWithoutFontsWritesNothing) {
    auto book = BookWithFonts(books_, {});
    browser::InstallBookFonts(book->Settings());
    EXPECT_FALSE(fs::exists(folder_));
    browser::RemoveBookFonts(book->Settings());
    EXPECT_FALSE(fs::exists(folder_));
}

// Fonts are written under their index in a folder that did not exist; one
// that fontconfig cannot read is written but not installed, and the log
// says so. Both this process and any process started afterwards know the
// others.
TEST_F(EmbeddedFonts, InstallThenRemove) {
    auto book = BookWithFonts(books_, {FontA(), kNotAFont, FontB()});
    ASSERT_FALSE(fs::exists(folder_));

    testlog::LogLines log;
    browser::InstallBookFonts(book->Settings());
    EXPECT_EQ(log.Warnings(),
              std::vector<std::string>{"font 1 of the book (" + Name(1) + ") is no font: left out"});
    EXPECT_EQ(fonttest::ReadFile(Name(0)), FontA());
    EXPECT_EQ(fonttest::ReadFile(Name(1)), kNotAFont);
    EXPECT_EQ(fonttest::ReadFile(Name(2)), FontB());
    EXPECT_FALSE(fs::exists(Name(3)));
    EXPECT_EQ(AppFontFiles(), (std::set<std::string>{Name(0), Name(2)}));
    auto fresh = FreshProcessFonts();
    EXPECT_EQ(fresh[Name(0)], "Folio Serif0");
    EXPECT_EQ(fresh[Name(2)], "Folio Serif1");
    EXPECT_EQ(fresh.count(Name(1)), 0u);

    browser::RemoveBookFonts(book->Settings());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_FALSE(fs::exists(Name(i))) << i;
    EXPECT_TRUE(fs::is_directory(folder_));
    EXPECT_TRUE(AppFontFiles().empty());
    fresh = FreshProcessFonts();
    for (const auto& [file, family] : fresh)
        EXPECT_EQ(family.find("Folio Serif"), std::string::npos) << file;
}

// A run that never hid its window left its file, and the folder's cache
// describes it. The next run's font replaces it for every process started
// afterwards, although overwriting a file leaves the folder's time as it
// was; the user's other files and application fonts stay as they were.
TEST_F(EmbeddedFonts, LeftoverOverwrittenOthersUntouched) {
    fs::create_directories(folder_);
    const std::string other = folder_ + "/Other.ttf";
    const std::string notes = folder_ + "/notes.txt";
    const std::string otherFont = fonttest::RenamedFont("Folio Other1");
    WriteFile(other, otherFont);
    WriteFile(notes, "mine");
    WriteFile(Name(0), fonttest::RenamedFont("Folio Serif9"));
    // The fresh process finds the folder newer than its cache and writes one.
    ASSERT_EQ(FreshProcessFonts()[Name(0)], "Folio Serif9");
    FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(other.c_str()));
    struct stat before[2]{};
    ASSERT_EQ(stat(other.c_str(), &before[0]), 0);
    ASSERT_EQ(stat(notes.c_str(), &before[1]), 0);

    auto book = BookWithFonts(books_, {FontA()});
    browser::InstallBookFonts(book->Settings());
    EXPECT_EQ(fonttest::ReadFile(Name(0)), FontA());
    EXPECT_EQ(FreshProcessFonts()[Name(0)], "Folio Serif0");
    EXPECT_EQ(AppFontFiles(), (std::set<std::string>{other, Name(0)}));

    browser::RemoveBookFonts(book->Settings());
    EXPECT_FALSE(fs::exists(Name(0)));
    EXPECT_EQ(AppFontFiles(), std::set<std::string>{other});
    auto fresh = FreshProcessFonts();
    EXPECT_EQ(fresh.count(Name(0)), 0u);
    EXPECT_EQ(fresh[other], "Folio Other1");
    EXPECT_EQ(fonttest::ReadFile(other), otherFont);
    EXPECT_EQ(fonttest::ReadFile(notes), "mine");
    struct stat after[2]{};
    ASSERT_EQ(stat(other.c_str(), &after[0]), 0);
    ASSERT_EQ(stat(notes.c_str(), &after[1]), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(after[i].st_mtim.tv_sec, before[i].st_mtim.tv_sec);
        EXPECT_EQ(after[i].st_mtim.tv_nsec, before[i].st_mtim.tv_nsec);
    }
}

// A file that cannot be created stops the installation with the system's
// reason; the fonts before it are installed, the ones after it are not.
// What the installation and the removal could not do is logged.
// Root may write anywhere, so the cases block the name itself.
TEST_F(EmbeddedFonts, FileThatCannotBeCreated) {
    struct Case {
        const char* what;
        size_t failing;
        int error;
        std::string logged; // the warnings of installing and removing
    };
    const std::string lock = folder_ + "/__" + platform::Md5Hex(kGuid) + ".lock";
    const Case cases[] = {
        {"the font folder is a file", 0, ENOTDIR,
         "cannot lock the book's fonts (" + lock + "): " + std::strerror(ENOTDIR)},
        {"a folder has the second font's name", 1, EISDIR,
         "cannot remove the book's font " + Name(1) + ": " + std::strerror(EISDIR)},
        // Never written through: the link's target stays as it is.
        {"a symbolic link has the first font's name", 0, ELOOP, ""},
    };
    for (const Case& c : cases) {
        testlog::LogLines log;
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        const std::string target = data_.Path() + "/target";
        WriteFile(target, "target");
        switch (c.error) {
        case ENOTDIR:
            WriteFile(folder_, "");
            break;
        case EISDIR:
            fs::create_directories(Name(1));
            break;
        case ELOOP:
            fs::create_directories(folder_);
            fs::create_symlink(target, Name(0));
            break;
        }

        auto book = BookWithFonts(books_, {FontA(), FontB(), FontB()});
        const std::string expected =
            "Cannot create file \"" + Name(c.failing) + "\". " + std::strerror(c.error);
        try {
            browser::InstallBookFonts(book->Settings());
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), expected);
        }
        EXPECT_EQ(fonttest::ReadFile(target), "target");
        EXPECT_FALSE(fs::exists(Name(2)));
        if (c.failing == 1) {
            EXPECT_EQ(fonttest::ReadFile(Name(0)), FontA());
            EXPECT_EQ(AppFontFiles(), std::set<std::string>{Name(0)});
            EXPECT_EQ(FreshProcessFonts()[Name(0)], "Folio Serif0");
        } else {
            EXPECT_TRUE(AppFontFiles().empty());
        }
        browser::RemoveBookFonts(book->Settings()); // never fails, whatever is in the way
        EXPECT_EQ(log.Warnings(),
                  c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
        EXPECT_FALSE(fs::exists(Name(2)));
        EXPECT_TRUE(AppFontFiles().empty());
        EXPECT_EQ(fonttest::ReadFile(target), "target");
    }
}

// Fonts left by readers that were killed: removed at the next start, unless
// their book still holds its lock; nothing else in the folder is touched.
TEST_F(EmbeddedFonts, FontsOfEndedBooksRemovedAtStart) {
    fs::create_directories(folder_);
    const std::string dead = platform::Md5Hex("dead book"), stale = platform::Md5Hex("stale lock"),
                      live = platform::Md5Hex("live book"), link = platform::Md5Hex("planted link");
    const struct {
        std::string name;
        bool removed;
    } files[] = {
        {"__" + dead + "_0.TTF", true},
        {"__" + dead + "_17.TTF", true},
        {"__" + stale + "_0.TTF", true},
        {"__" + stale + ".lock", true},
        {"__" + live + "_0.TTF", false},
        {"__" + live + ".lock", false},
        {"__" + dead.substr(0, 31) + "_0.TTF", false},
        {"__" + dead + "_x.TTF", false},
        {"__" + dead + "_0.ttf", false},
        {"MyFont.ttf", false},
    };
    for (const auto& f : files)
        WriteFile(folder_ + "/" + f.name, "font");
    fs::create_symlink(data_.Path() + "/elsewhere", folder_ + "/__" + link + "_0.TTF");
    // A running copy of the live book: a lock of its own on the file.
    const int held = ::open((folder_ + "/__" + live + ".lock").c_str(), O_RDWR);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);

    EXPECT_EQ(browser::RemoveOrphanFonts(folder_), 3u);
    for (const auto& f : files)
        EXPECT_EQ(fs::exists(folder_ + "/" + f.name), !f.removed) << f.name;
    EXPECT_TRUE(fs::is_symlink(folder_ + "/__" + link + "_0.TTF"));
    ::close(held);

    // Installed fonts hold their book's lock against the next reader's
    // clean-up, and let go of it when they are removed.
    auto book = BookWithFonts(books_, {FontA()});
    browser::InstallBookFonts(book->Settings());
    EXPECT_FALSE(fs::exists(folder_ + "/__" + live + "_0.TTF")); // its copy ended: cleaned by this start
    EXPECT_EQ(browser::RemoveOrphanFonts(folder_), 0u);
    EXPECT_TRUE(fs::exists(Name(0)));
    const std::string lock = folder_ + "/__" + platform::Md5Hex(kGuid) + ".lock";
    EXPECT_TRUE(fs::exists(lock));
    browser::RemoveBookFonts(book->Settings());
    EXPECT_FALSE(fs::exists(Name(0)));
    EXPECT_FALSE(fs::exists(lock));

    // A second copy of the same book still showing them keeps the files.
    browser::InstallBookFonts(book->Settings());
    const int other = ::open(lock.c_str(), O_RDWR);
    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    browser::RemoveBookFonts(book->Settings());
    EXPECT_TRUE(fs::exists(Name(0)));
    EXPECT_EQ(browser::RemoveOrphanFonts(folder_), 0u);
    ::close(other);
    EXPECT_EQ(browser::RemoveOrphanFonts(folder_), 1u);
    EXPECT_FALSE(fs::exists(Name(0)));
}

} // namespace

int main(int argc, char** argv) {
    // The tests' fontconfig caches go to a folder of their own, for this
    // process and for the ones it starts: fontconfig writes to the first
    // writable cache folder of its configuration, which for root is the
    // system's. It reads its configuration once, at its first use.
    static TempDir home;
    const std::string config = home.Path() + "/fonts.conf";
    WriteFile(
        config,
        "<?xml version=\"1.0\"?>\n<fontconfig>\n  <cachedir>" + home.Path() +
            "/cache/fontconfig</cachedir>\n  <include>/etc/fonts/fonts.conf</include>\n</fontconfig>\n");
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
    setenv("HOME", home.Path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.Path() + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.Path() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.Path() + "/config").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    FcFini();
    return result;
}
