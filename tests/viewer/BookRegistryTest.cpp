/*
 * Checks how a book's reading state reaches disk and comes back: last page, place in the page and
 * zoom level in one key file, inside a folder named from the book's GUID. The fixture gives a test
 * its own temporary root to use as the configuration folder, so no state passes between tests.
 * Round trips write through one TBookRegistry and often read through a second one on the same root
 * and GUID, which shows that the value came from the file. Tests of bad input write that file
 * directly and then read it through the registry. The folder name tests compare strings and need
 * no fixture.
 */
#include "viewer/BookRegistry.h"

#include "tests/support/LogLines.h"

#include <filesystem>
#include <fstream>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace viewer {
namespace {

namespace fs = std::filesystem;

// Spells out long expected names, such as 127 times "2F", which gives 254 characters.
std::string Repeat(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// Owns the temporary root: SetUp creates it and TearDown deletes it with whatever the registries
// put below it.
class BookRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GLib replaces the six X with characters that make the name unique, so parallel runs do
        // not collide. The result is allocated by GLib, or null on failure.
        char* dir = g_dir_make_tmp("folioquay-registry-XXXXXX", nullptr);
        // A fatal failure here keeps the test body from running with an empty root.
        ASSERT_NE(dir, nullptr);
        root_ = dir;
        // root_ holds a copy by now, so the GLib string can go.
        g_free(dir);
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string root_;
};

// The constructor alone makes the folder, while the file waits for the first write.
TEST_F(BookRegistryTest, FirstRunCreatesTheKeyAndFindsNoPage) {
    TBookRegistry registry(root_, "{6F1E-22}");
    EXPECT_EQ(registry.Folder(), root_ + "/Tessan/Folioquay/3.0/eBooks/{6F1E-22}");
    EXPECT_TRUE(fs::is_directory(registry.Folder()));
    // Reading must not create the file either; the next check looks for it after this read.
    EXPECT_FALSE(registry.ReadLastPageViewed().has_value());
    EXPECT_FALSE(fs::exists(registry.ConfigurationFile()));
}

// The inner scope ends the first registry before the second one starts, as between two runs of the
// viewer.
TEST_F(BookRegistryTest, StoredPageIsReadByTheNextRun) {
    {
        TBookRegistry first(root_, "GUID-1");
        // The page has a space, a fragment and the single byte E9, which is not valid UTF-8 by
        // itself. It must come back byte for byte, whatever form the file gives it.
        ASSERT_TRUE(first.WriteLastPageViewed("/chapter 2/p\xE9ge.html#top"));
    }
    TBookRegistry second(root_, "GUID-1");
    EXPECT_EQ(second.ReadLastPageViewed(), std::optional<std::string>("/chapter 2/p\xE9ge.html#top"));
    // Another book keeps its own state.
    EXPECT_FALSE(TBookRegistry(root_, "GUID-2").ReadLastPageViewed().has_value());

    // The group and key names are part of the stored format: renaming them would lose the state
    // that earlier runs wrote.
    std::ifstream in(second.ConfigurationFile());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[Configuration]"), std::string::npos);
    EXPECT_NE(text.find("LastPageViewed="), std::string::npos);
}

// A damaged file is no stored state; the log names it when it is read and
// when it is replaced.
TEST_F(BookRegistryTest, EmptyValueIsAPageAndDamagedFileIsNone) {
    TBookRegistry registry(root_, "G");
    testlog::LogLines log;
    // This first write finds no file yet. The warning check below shows that a missing file is not
    // treated as a damaged one.
    ASSERT_TRUE(registry.WriteLastPageViewed(""));
    // A stored empty page and no stored page are different answers: an empty string here, nullopt
    // after the damage below.
    EXPECT_EQ(registry.ReadLastPageViewed(), std::optional<std::string>(""));
    EXPECT_TRUE(log.Warnings().empty());
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // read on the next line sees the new bytes.
    std::ofstream(registry.ConfigurationFile()) << "\x01\x02 not a key file [";
    EXPECT_FALSE(registry.ReadLastPageViewed().has_value());
    // A rewrite replaces the damaged file.
    ASSERT_TRUE(registry.WriteLastPageViewed("/a.html"));
    EXPECT_EQ(registry.ReadLastPageViewed(), std::optional<std::string>("/a.html"));
    const std::vector<std::string> warnings = log.Warnings();
    // One warning from the read of the damaged file and one from the write that replaced it; the
    // last read finds a good file and adds none.
    ASSERT_EQ(warnings.size(), 2u);
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // reason after the colon open.
    EXPECT_EQ(warnings[0].rfind("LastPageViewed is not read from " + registry.ConfigurationFile() + ": ", 0),
              0u)
        << warnings[0];
    EXPECT_EQ(
        warnings[1].rfind(registry.ConfigurationFile() + " is written anew, without its other values: ", 0),
        0u)
        << warnings[1];
}

// The folder made by the constructor may vanish while the viewer runs, so a write has to create it
// again rather than rely on it.
TEST_F(BookRegistryTest, WriteCreatesAKeyRemovedMeanwhile) {
    TBookRegistry registry(root_, "G");
    fs::remove_all(registry.Folder());
    EXPECT_TRUE(registry.WriteLastPageViewed("/x.html"));
    EXPECT_EQ(registry.ReadLastPageViewed(), std::optional<std::string>("/x.html"));
}

// Page and zoom share one file, so each write has to carry over the value it does not change.
TEST_F(BookRegistryTest, ZoomLevelIsKeptBesideTheLastPage) {
    {
        TBookRegistry first(root_, "G");
        EXPECT_FALSE(first.ReadZoomLevel().has_value());
        ASSERT_TRUE(first.WriteLastPageViewed("/a.html"));
        ASSERT_TRUE(first.WriteZoomLevel(1.2));
        ASSERT_TRUE(first.WriteZoomLevel(0.67)); // replaced, not added
    }
    TBookRegistry second(root_, "G");
    // The comparison is exact: the text in the file must read back as the very same double.
    EXPECT_EQ(second.ReadZoomLevel(), std::optional<double>(0.67));
    EXPECT_EQ(second.ReadLastPageViewed(), std::optional<std::string>("/a.html"));
    ASSERT_TRUE(second.WriteLastPageViewed("/b.html"));
    EXPECT_EQ(second.ReadZoomLevel(), std::optional<double>(0.67)) << "writing the page keeps the zoom";

    std::ifstream in(second.ConfigurationFile());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The line breaks on both sides pin the whole line: a longer form such as 0.670000 or a second
    // value behind it would not match.
    EXPECT_NE(text.find("\nZoomLevel=0.67\n"), std::string::npos) << text;
}

// A value counts only if the whole text is a finite number. "1,5" and "1.5x" are refused rather
// than read as 1 or 1.5, and "1e400" is refused because it overflows a double. A leading space
// does no harm.
TEST_F(BookRegistryTest, StoredZoomLevelThatIsNoNumberIsNone) {
    TBookRegistry registry(root_, "G");
    struct Case {
        const char* stored;
        std::optional<double> level;
    } cases[] = {
        {"1.5", 1.5}, {"0.3", 0.3}, {"7", 7.0}, // the caller keeps it within its range
        {"1,5", {}},  {"", {}},     {"1.5x", {}},  {" 1.5", 1.5},
        {"nan", {}},  {"inf", {}},  {"1e400", {}}, {"abc", {}},
    };
    for (const Case& c : cases) {
        // One registry serves all the cases while the file changes beneath it, so a value cached
        // from an earlier read would fail here.
        std::ofstream(registry.ConfigurationFile()) << "[Configuration]\nZoomLevel=" << c.stored << "\n";
        EXPECT_EQ(registry.ReadZoomLevel(), c.level) << c.stored;
    }
}

// The place is stored as four whole numbers in the order of the initializer, and a text that does
// not give exactly four is no place at all.
TEST_F(BookRegistryTest, PlaceInPageIsStoredWithThePageAndReadOnlyWhenWhole) {
    TBookRegistry registry(root_, "G");
    ASSERT_TRUE(registry.WriteLastPageViewed("/a.html#x", TPagePlace{0, 1200, 800, 5000}));
    EXPECT_EQ(registry.ReadLastPageViewed(), std::optional<std::string>("/a.html#x"));
    EXPECT_EQ(registry.ReadPlaceInPage(), (TPagePlace{0, 1200, 800, 5000}));
    // The page and its place are written together, because the old numbers would mean nothing on
    // another page.
    ASSERT_TRUE(registry.WriteLastPageViewed("/b.html", std::nullopt));
    EXPECT_FALSE(registry.ReadPlaceInPage().has_value()) << "another page without a place drops the old one";

    // Spaces around the numbers are accepted. Three or five numbers, a minus sign, a letter within
    // a number and a value too large for 32 bits each drop the whole place, not just the bad part.
    struct Case {
        const char* stored;
        std::optional<TPagePlace> place;
    } cases[] = {
        {"0 1200 800 5000", TPagePlace{0, 1200, 800, 5000}},
        {" 5 6 7 8 ", TPagePlace{5, 6, 7, 8}},
        {"0 1200 800", {}},
        {"0 1200 800 5000 9", {}},
        {"0 -1200 800 5000", {}},
        {"0 12x00 800 5000", {}},
        {"0 999999999999 800 5000", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::ofstream(registry.ConfigurationFile()) << "[Configuration]\nPlaceInPage=" << c.stored << "\n";
        EXPECT_EQ(registry.ReadPlaceInPage(), c.place) << c.stored;
    }
}

// A name that can serve as a folder stays as it is. Otherwise the result is "=" and two uppercase
// hex digits for each byte: "a/b" is 61 2F 62, hence "=612F62".
TEST(BookFolderName, KeepsPlainNamesAndEncodesTheRest) {
    struct Case {
        std::string guid, expected;
    };
    // 127 bytes make 1 + 2 * 127 = 255 characters, the usual limit for one file name on Linux.
    const std::string slashes(127, '/');
    // The GUID with a zero byte needs its length given, since a plain literal would end at that
    // byte. Bytes above 7F, such as E9, count as plain.
    const Case cases[] = {
        {"{0B5E-11}", "{0B5E-11}"},
        {"", ""}, // the eBooks folder itself, as the key path joins them
        {"..", "=2E2E"},
        {".", "=2E"},
        {"../../etc", "=2E2E2F2E2E2F657463"},
        {"a/b", "=612F62"},
        {std::string("a\0b", 3), "=610062"},
        {"tab\there", "=7461620968657265"},
        {"caf\xE9", "caf\xE9"},
        {std::string(255, 'x'), std::string(255, 'x')},
        // A plain name that looks like a hex form is encoded too: "=2F" and
        // "/" must not share a folder.
        {"=2F", "=3D3246"},
        {"=", "=3D"},
        {"a=b", "a=b"},
        // The longest GUID whose hex form fits whole.
        {slashes, "=" + Repeat("2F", 127)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BookFolderName(c.guid), c.expected) << c.guid;
}

TEST(BookFolderName, LongGuidsKeepFoldersOfTheirOwn) {
    // Hex forms too long for a file name: the start in hex and the digest
    // of the whole, so GUIDs that differ only at the end stay apart.
    const std::string a = std::string(300, 'x') + "a";
    const std::string b = std::string(300, 'x') + "b";
    // One slash more than the longest that fits: 1 + 2 * 128 = 257 characters would exceed 255.
    const std::string slashes = std::string(128, '/');
    for (const std::string& guid : {a, b, slashes}) {
        const std::string name = BookFolderName(guid);
        EXPECT_LE(name.size(), 255u);
        // "=", then 200 hex digits for the first 100 bytes, one separator and a digest of 32
        // characters: 234 in all, however long the GUID is.
        EXPECT_EQ(name.size(), 1u + 200u + 1u + 32u);
        EXPECT_EQ(name[0], '=');
        EXPECT_EQ(name.find('/'), std::string::npos);
    }
    // Both start with the same 300 bytes, so the hex part is equal and only the digest tells them
    // apart.
    EXPECT_NE(BookFolderName(a), BookFolderName(b));
    // The name must be the same on each call, or a book would lose its state at the next run.
    EXPECT_EQ(BookFolderName(a), BookFolderName(a));
    // The letter x is byte 78 in hex.
    EXPECT_EQ(BookFolderName(a).substr(0, 5), "=7878");
}

// Uses the names of BookFolderName except for an empty GUID, which becomes "=". That cannot clash
// with a book whose GUID is "=", as that one becomes "=3D".
TEST(WebsiteDataFolders, OneFolderPerBookBelowDataAndCache) {
    struct Case {
        std::string guid, name;
    };
    const Case cases[] = {
        {"{0B5E-11}", "{0B5E-11}"},
        {"../up", "=2E2E2F7570"},
        {"", "="}, // never the eBooks folder that holds the other books
        {"=", "=3D"},
    };
    for (const Case& c : cases) {
        const TWebsiteDataFolders folders = WebsiteDataFolders("/d", "/c", c.guid);
        EXPECT_EQ(folders.Data, "/d/Tessan/Folioquay/3.0/eBooks/" + c.name) << c.guid;
        EXPECT_EQ(folders.Cache, "/c/Tessan/Folioquay/3.0/eBooks/" + c.name) << c.guid;
    }
}

// The cache of one state of the book file is kept; whatever else lies in the
// book's cache folder goes, a link with nothing of what it points to.
TEST_F(BookRegistryTest, CacheFolderOfOneStateOfTheBookFile) {
    const fs::path book = fs::path(root_) / "book";
    const fs::path outside = fs::path(root_) / "outside";
    fs::create_directories(book / "now" / "WebKitCache");
    std::ofstream(book / "now" / "WebKitCache" / "record") << "kept";
    fs::create_directories(book / "before" / "WebKitCache");
    std::ofstream(book / "before" / "WebKitCache" / "record") << "old";
    std::ofstream(book / "hsts-storage.sqlite") << "old layout";
    fs::create_directories(outside);
    std::ofstream(outside / "precious") << "not the cache's";
    fs::create_directory_symlink(outside, book / "link");

    // The call both names the folder for this state and clears its siblings: an older state, a
    // loose file and a link.
    EXPECT_EQ(BookFileCacheFolder(book.string(), "now"), (book / "now").string());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(book))
        left.push_back(entry.path().filename().string());
    // Directory order is unspecified, which does not matter while a single entry is expected.
    EXPECT_EQ(left, std::vector<std::string>{"now"});
    EXPECT_TRUE(fs::exists(book / "now" / "WebKitCache" / "record"));
    // Removing the link must not follow it, or files outside the cache would be deleted.
    EXPECT_TRUE(fs::exists(outside / "precious"));

    // A book's first run: nothing there yet.
    EXPECT_EQ(BookFileCacheFolder((book / "new").string(), "s"), (book / "new" / "s").string());
    // Without a cache folder there is no path to give; joining the parts blindly would name a
    // folder elsewhere.
    EXPECT_EQ(BookFileCacheFolder("", "s"), "");
}

TEST_F(BookRegistryTest, HostileGuidStaysInsideTheEBooksFolder) {
    TBookRegistry registry(root_, "../../../escape");
    const fs::path books = fs::path(root_) / "Tessan/Folioquay/3.0/eBooks";
    // The parent is the eBooks folder itself, so the whole GUID, slashes and dots included, became
    // one path component.
    EXPECT_EQ(fs::path(registry.Folder()).parent_path(), books);
    EXPECT_FALSE(fs::exists(fs::path(root_) / "escape"));
}

TEST_F(BookRegistryTest, StateThatCannotBeWrittenIsOneLineOnStderr) {
    // Root may write into any folder; a configuration "folder" that is a
    // file stops everyone.
    const std::string blocked = root_ + "/not-a-folder";
    std::ofstream(blocked) << "x";
    // The constructor cannot make its folder here and must still leave a usable object. Capture
    // starts after it, so the count below covers the write alone.
    TBookRegistry registry(blocked, "GUID-RO");
    // Each capture has to be ended by GetCapturedStderr before another one can start.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(registry.WriteLastPageViewed("/index.html"));
    const std::string err = testing::internal::GetCapturedStderr();
    // GLib sets a warning off from what came before with an empty line.
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    // One failed write gives one message, though several steps on the way to the file could fail.
    EXPECT_EQ(lines.size(), 1u) << err;
    EXPECT_NE(err.find("folioquay-WARNING"), std::string::npos) << err;
    EXPECT_NE(err.find("Configuration.ini"), std::string::npos) << err;
    EXPECT_FALSE(registry.ReadLastPageViewed().has_value());
}

} // namespace
} // namespace viewer
