#include "browser/EmbeddedFonts.h"

#include "FontFixture.h"
#include "platform/Md5.h"
#include "platform/RuntimeFolder.h"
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

// The fontconfig configuration of the user's other programs; the reader's
// own (FONTCONFIG_FILE once main has set it up) includes it.
std::string g_userConfig;

// What a process started now with the given configuration finds through
// fontconfig: file -> families. With the reader's configuration this is how
// the web view's web process sees the fonts when it starts.
std::map<std::string, std::string> FreshProcessFonts(const std::string& config) {
    std::map<std::string, std::string> fonts;
    const std::string command = "FONTCONFIG_FILE='" + config + "' fc-list --format '%{file}\\t%{family}\\n'";
    FILE* pipe = popen(command.c_str(), "r");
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
std::map<std::string, std::string> ReaderProcessFonts() {
    const char* config = std::getenv("FONTCONFIG_FILE");
    return FreshProcessFonts(config ? config : "");
}
std::map<std::string, std::string> OtherProgramFonts() {
    return FreshProcessFonts(g_userConfig);
}

bool AnyFolioFont(const std::map<std::string, std::string>& fonts) {
    for (const auto& [file, family] : fonts) {
        if (family.find("Folio Serif") != std::string::npos)
            return true;
    }
    return false;
}

class EmbeddedFonts : public ::testing::Test {
protected:
    // The private fonts folder main set up, emptied for each test.
    void SetUp() override {
        FcConfigAppFontClear(nullptr);
        setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        folder_ = browser::BookFontFolder();
        ASSERT_NE(folder_.find(platform::PrivateRuntimeFolder()), std::string::npos);
        Empty();
    }
    void TearDown() override {
        FcConfigAppFontClear(nullptr);
        Empty();
    }
    void Empty() const {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        fs::create_directories(folder_);
    }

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
    EXPECT_TRUE(fs::is_empty(folder_));
    EXPECT_FALSE(fs::exists(data_.Path() + "/fonts"));
    browser::RemoveBookFonts(book->Settings());
    EXPECT_TRUE(fs::is_empty(folder_));
}

// Fonts are written under their index into the reader's private folder;
// bytes that are no font are never written, and the log says so. This
// process and any process of the reader's started afterwards know the
// others; the user's other programs never see them, and nothing is written
// to the user's font folder.
TEST_F(EmbeddedFonts, InstallThenRemove) {
    auto book = BookWithFonts(books_, {FontA(), kNotAFont, FontB()});

    testlog::LogLines log;
    browser::InstallBookFonts(book->Settings());
    EXPECT_EQ(log.Warnings(), std::vector<std::string>{"font 1 of the book is no font: left out"});
    EXPECT_EQ(fonttest::ReadFile(Name(0)), FontA());
    EXPECT_FALSE(fs::exists(Name(1)));
    EXPECT_EQ(fonttest::ReadFile(Name(2)), FontB());
    EXPECT_FALSE(fs::exists(Name(3)));
    EXPECT_EQ(AppFontFiles(), (std::set<std::string>{Name(0), Name(2)}));
    auto fresh = ReaderProcessFonts();
    EXPECT_EQ(fresh[Name(0)], "Folio Serif0");
    EXPECT_EQ(fresh[Name(2)], "Folio Serif1");
    EXPECT_FALSE(AnyFolioFont(OtherProgramFonts()));
    EXPECT_FALSE(fs::exists(browser::UserFontFolder()));

    browser::RemoveBookFonts(book->Settings());
    EXPECT_TRUE(fs::is_empty(folder_));
    EXPECT_TRUE(AppFontFiles().empty());
    EXPECT_FALSE(AnyFolioFont(ReaderProcessFonts()));
}

// A file already in the folder under a font's name, which the folder's
// cache describes, is replaced for every process started afterwards,
// although overwriting a file leaves the folder's time as it was. The
// user's own fonts folder and application fonts stay as they were.
TEST_F(EmbeddedFonts, OverwrittenAndUserFontsUntouched) {
    const std::string user = browser::UserFontFolder();
    fs::create_directories(user);
    const std::string other = user + "/Other.ttf";
    const std::string notes = user + "/notes.txt";
    const std::string otherFont = fonttest::RenamedFont("Folio Other1");
    WriteFile(other, otherFont);
    WriteFile(notes, "mine");
    WriteFile(Name(0), fonttest::RenamedFont("Folio Serif9"));
    // The fresh process finds the folder newer than its cache and writes one.
    ASSERT_EQ(ReaderProcessFonts()[Name(0)], "Folio Serif9");
    FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(other.c_str()));
    struct stat before {};
    ASSERT_EQ(stat(user.c_str(), &before), 0);

    auto book = BookWithFonts(books_, {FontA()});
    browser::InstallBookFonts(book->Settings());
    EXPECT_EQ(fonttest::ReadFile(Name(0)), FontA());
    EXPECT_EQ(ReaderProcessFonts()[Name(0)], "Folio Serif0");
    EXPECT_EQ(AppFontFiles(), (std::set<std::string>{other, Name(0)}));

    browser::RemoveBookFonts(book->Settings());
    EXPECT_FALSE(fs::exists(Name(0)));
    EXPECT_EQ(AppFontFiles(), std::set<std::string>{other});
    auto fresh = ReaderProcessFonts();
    EXPECT_EQ(fresh.count(Name(0)), 0u);
    EXPECT_EQ(fresh[other], "Folio Other1");
    EXPECT_EQ(fonttest::ReadFile(other), otherFont);
    EXPECT_EQ(fonttest::ReadFile(notes), "mine");
    struct stat after {};
    ASSERT_EQ(stat(user.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(std::distance(fs::directory_iterator(user), fs::directory_iterator()), 2);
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
    const Case cases[] = {
        {"the font folder is a file", 0, ENOTDIR, ""},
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
            EXPECT_EQ(ReaderProcessFonts()[Name(0)], "Folio Serif0");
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
    fs::remove_all(folder_);
    fs::create_directories(folder_);
}

// Fonts that earlier versions of the reader, killed, left in the user's font
// folder: removed at the next install, unless a running copy of their book
// still holds its lock; nothing else in the folder is touched.
TEST_F(EmbeddedFonts, FontsEarlierVersionsLeftRemoved) {
    const std::string folder_ = browser::UserFontFolder();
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

    // What the install step finds left of ended readers it removes.
    WriteFile(folder_ + "/__" + dead + "_0.TTF", "font");
    auto book = BookWithFonts(books_, {FontA()});
    browser::InstallBookFonts(book->Settings());
    EXPECT_FALSE(fs::exists(folder_ + "/__" + dead + "_0.TTF"));
    EXPECT_FALSE(fs::exists(folder_ + "/__" + live + "_0.TTF")); // its copy ended
    EXPECT_TRUE(fs::exists(Name(0)));
    browser::RemoveBookFonts(book->Settings());
}

} // namespace

int main(int argc, char** argv) {
    // The tests' fontconfig caches go to a folder of their own, for this
    // process and for the ones it starts: fontconfig writes to the first
    // writable cache folder of its configuration, which for root is the
    // system's. It reads its configuration once, at its first use; by then
    // the reader's own configuration, made as main makes it, includes this
    // one.
    static TempDir home;
    g_userConfig = home.Path() + "/fonts.conf";
    WriteFile(
        g_userConfig,
        "<?xml version=\"1.0\"?>\n<fontconfig>\n  <cachedir>" + home.Path() +
            "/cache/fontconfig</cachedir>\n  <include>/etc/fonts/fonts.conf</include>\n</fontconfig>\n");
    setenv("FONTCONFIG_FILE", g_userConfig.c_str(), 1);
    setenv("HOME", home.Path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.Path() + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.Path() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.Path() + "/config").c_str(), 1);
    fs::create_directories(home.Path() + "/runtime");
    setenv("XDG_RUNTIME_DIR", (home.Path() + "/runtime").c_str(), 1);
    platform::MakePrivateRuntimeFolder();
    browser::UseBookFontConfiguration();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    FcFini();
    platform::RemovePrivateRuntimeFolder();
    return result;
}
