/*
 * Checks the bookmark file, which people may edit by hand. The first test covers one line in both
 * directions, parsing and writing; the others cover TBookmarks, which loads the file and writes it
 * again on each Add or Remove. A line that cannot be read is left out of the list but stays in the
 * file, so an edit gone wrong loses nothing.
 */
#include "viewer/Bookmarks.h"

#include "tests/support/LogLines.h"

#include <filesystem>
#include <fstream>
#include <glib.h>
#include <gtest/gtest.h>
#include <sstream>

namespace viewer {
namespace {

TEST(BookmarkLine, ReadsWhatItWritesAndNamesWhatIsWrong) {
    // A line without a bookmark is not always damaged: comments and empty lines give nullopt and
    // no reason, while a damaged line gives nullopt and a reason.
    struct Case {
        std::string line;
        std::optional<TBookmark> bookmark;
        bool damaged;
    };
    // A line is path, tab, four numbers, tab, title. Only the first two tabs separate; later ones
    // become spaces and a final carriage return is dropped. The file is UTF-8 while the path in
    // memory has one byte a character, so C3 A9 becomes E9; the title stays UTF-8. A path without
    // a leading slash or a title that is not UTF-8 is damaged.
    const Case cases[] = {
        {"/a.html\t0 1200 800 5000\tA page", TBookmark{"/a.html", "A page", {0, 1200, 800, 5000}}, false},
        {"/a.html#part\t0 0 0 0\t", TBookmark{"/a.html#part", "", {}}, false},
        {"/a.html\t0 1 2 3\tWith\ttabs\r", TBookmark{"/a.html", "With tabs", {0, 1, 2, 3}}, false},
        {"/caf\xc3\xa9.html\t0 1 2 3\tCaf\xc3\xa9", TBookmark{"/caf\xe9.html", "Caf\xc3\xa9", {0, 1, 2, 3}},
         false},
        {"# a comment", std::nullopt, false},
        {"", std::nullopt, false},
        {"/a.html 0 1200 800 5000 A page", std::nullopt, true},
        {"/a.html\t0 1200\tA page", std::nullopt, true},
        {"/a.html\t0 -1 2 3\tA page", std::nullopt, true},
        {"a.html\t0 1 2 3\tA page", std::nullopt, true},
        {"/a.html\t0 1 2 3\t\xff\xfe", std::nullopt, true},
    };
    for (const Case& c : cases) {
        // Fresh for each case, since an empty reason is what marks a line as undamaged.
        std::string why;
        EXPECT_EQ(ParseBookmarkLine(c.line, why), c.bookmark) << c.line;
        EXPECT_EQ(!why.empty(), c.damaged) << c.line << ": " << why;
        // Compares bookmarks rather than text, because a line with extra tabs is written back in
        // its tidied form.
        if (c.bookmark) {
            std::string again;
            EXPECT_EQ(ParseBookmarkLine(BookmarkLine(*c.bookmark), again), c.bookmark) << c.line;
        }
    }
    // A line break in a title would split the bookmark over two lines, so it is written as a
    // space.
    EXPECT_EQ(BookmarkLine({"/a.html", "Two\nlines", {1, 2, 3, 4}}), "/a.html\t1 2 3 4\tTwo lines");
}

// Gives each test an empty folder for its bookmark file.
class BookmarksTest : public ::testing::Test {
protected:
    void SetUp() override {
        char* dir = g_dir_make_tmp("folioquay-bookmarks-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        folder_ = dir;
        g_free(dir);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    // Reads the file as it is on disk at this moment, past anything the object holds in memory.
    std::string Text(const TBookmarks& bookmarks) const {
        std::ifstream in(bookmarks.File());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string folder_;
};

TEST_F(BookmarksTest, AddedAndRemovedAtOnceWhatWasWrittenByHandKept) {
    {
        TBookmarks bookmarks(folder_);
        bookmarks.Load();
        EXPECT_TRUE(bookmarks.List().empty()) << "no file yet";
        EXPECT_TRUE(bookmarks.Add({"/a.html", "First", {0, 100, 800, 5000}}));
        EXPECT_TRUE(bookmarks.Add({"/b.html#x", "Second", {0, 200, 800, 900}}));
    }
    // Edited by hand: a title changed, a line broken, one added.
    std::string text = Text(TBookmarks(folder_));
    EXPECT_EQ(text.rfind('#', 0), 0U) << "the file says what it is";
    // The title is found by its text, so the test does not depend on the exact header.
    text.replace(text.find("First"), 5, "Renamed");
    // The first added line has no tabs and is therefore damaged; the second is good and must still
    // be read after it.
    text += "/c.html 0 300\n/d.html\t0 400 800 900\tBy hand\n";
    std::ofstream(TBookmarks(folder_).File()) << text;

    testlog::LogLines log;
    TBookmarks bookmarks(folder_);
    bookmarks.Load();
    ASSERT_EQ(bookmarks.List().size(), 3U);
    EXPECT_EQ(bookmarks.List()[0].Title, "Renamed");
    EXPECT_EQ(bookmarks.List()[2], (TBookmark{"/d.html", "By hand", {0, 400, 800, 900}}));
    ASSERT_EQ(log.Warnings().size(), 1U) << "one warning for the damaged line";
    // Lines are counted in the file, not in the list: the two header lines and the two bookmarks
    // come first.
    EXPECT_NE(log.Warnings()[0].find("line 5"), std::string::npos) << log.Warnings()[0];

    // The index counts entries of the list, so 1 is "Second"; the damaged line has no index.
    EXPECT_TRUE(bookmarks.Remove(1));
    EXPECT_FALSE(bookmarks.Remove(7));
    // Read while the object is still alive: the removal is on disk at once, not at destruction.
    const std::string after = Text(bookmarks);
    EXPECT_EQ(after.find("Second"), std::string::npos);
    EXPECT_NE(after.find("\n/c.html 0 300\n"), std::string::npos) << "the damaged line stays as it was";
    EXPECT_EQ(after.find("bookmarks", after.find("bookmarks") + 1), std::string::npos)
        << "the header once: " << after;
    TBookmarks again(folder_);
    again.Load();
    // What was written loads as the same list, in the same order.
    EXPECT_EQ(again.List(), bookmarks.List());
}

TEST_F(BookmarksTest, AFileThatCannotBeWrittenIsAWarningAndTheListStillChanges) {
    // A folder of that name stops the write even for root, whom file permissions would not stop.
    std::filesystem::create_directory(folder_ + "/Bookmarks.txt"); // a folder where the file goes
    testlog::LogLines log;
    TBookmarks bookmarks(folder_);
    bookmarks.Load();
    // The result tells about the file only; the bookmark is in the list for this run all the same.
    EXPECT_FALSE(bookmarks.Add({"/a.html", "First", {}}));
    EXPECT_EQ(bookmarks.List().size(), 1U);
    EXPECT_EQ(log.Warnings().size(), 2U) << "not read, not stored";
}

} // namespace
} // namespace viewer
