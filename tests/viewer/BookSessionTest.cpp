/*
 * Follows a book session from opening to closing: which page it starts at, what it stores for the
 * next run, and when it hands back a place in a page. A test loads a small book, opens a
 * TBookSession on the temporary root and plays the part of the view through PageCompleted and
 * PlaceReported. Close then stores the state, and a fresh TBookRegistry or a second session on the
 * same root shows what was kept. The order of calls matters: a place belongs to the page completed
 * last, and calls after Close have no effect.
 */
#include "viewer/BookSession.h"

#include "tests/book/BookFixture.h"
#include "tests/support/LogLines.h"

#include <filesystem>
#include <glib.h>
#include <gtest/gtest.h>
#include <optional>

namespace viewer {
namespace {

// Gives a test its own configuration root and small books that differ only in whether they
// remember the last page.
class BookSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        char* dir = g_dir_make_tmp("folioquay-session-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        root_ = dir;
        g_free(dir);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Sets the start page explicitly, so the tests know what a session falls back to.
    static pack::BookSpec Book(bool remember) {
        pack::BookSpec spec = booktest::SmallBook();
        spec.StartPage = "/index.html";
        spec.RememberLastPage = remember;
        return spec;
    }
    // Goes through a new registry, so the answer comes from disk and not from the session's
    // memory.
    std::optional<std::string> Stored(const book::TBook& book) const {
        return TBookRegistry(root_, book.Settings().BookGuid).ReadLastPageViewed();
    }
    std::string root_;
};

// What a book opens at, from what an earlier run stored.
TEST_F(BookSessionTest, OpensAtTheStoredPageOnlyWhenTheBookRemembersAndHoldsIt) {
    // Stored is what an earlier run left behind, with nullopt for no earlier run; Warns tells
    // whether opening must log one warning.
    struct Case {
        const char* Name;
        bool Remember;
        std::optional<std::string> Stored;
        std::string Opens;
        bool Warns;
    };
    // The stored page is looked up without regard to letter case or fragment, yet opens in its
    // stored spelling. A page missing from the book warns and falls back to the start page; a book
    // that does not remember ignores the stored page silently.
    const Case cases[] = {
        {"first run", true, std::nullopt, "/index.html", false},
        {"a page of the book, any letter case, with fragment", true, "/DIR/page two.htm#x",
         "/DIR/page two.htm#x", false},
        {"a page the book does not hold", true, "/gone.html", "/index.html", true},
        {"the book does not remember", false, "/dir/Page Two.htm", "/index.html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto book = booktest::Load(Book(c.Remember));
        ASSERT_TRUE(book->IsLoaded()) << book->LoadError();
        // The GUID is known only once the book is loaded. This writes even for a first run; the
        // removal below then leaves neither file nor folder.
        TBookRegistry(root_, book->Settings().BookGuid).WriteLastPageViewed(c.Stored.value_or(""));
        if (!c.Stored)
            std::filesystem::remove_all(root_ + "/Tessan");
        // Created after the preparation, so that only warnings from the session are counted.
        testlog::LogLines log;
        TBookSession session(*book);
        session.Open(root_);
        EXPECT_EQ(session.CurrentPage(), c.Opens);
        EXPECT_EQ(log.Warnings().size(), c.Warns ? 1U : 0U);
    }
}

TEST_F(BookSessionTest, ClosingStoresThePageShownWhenTheBookRemembers) {
    for (bool remember : {true, false}) {
        SCOPED_TRACE(remember ? "remembers" : "does not remember");
        // The second round must not find the page stored by the first.
        std::filesystem::remove_all(root_ + "/Tessan");
        const auto book = booktest::Load(Book(remember));
        TBookSession session(*book);
        session.Open(root_);
        session.PageCompleted("/dir/Page Two.htm");
        session.Close();
        // Without remembering, nothing at all is stored, as opposed to an empty page.
        EXPECT_EQ(Stored(*book), remember ? std::optional<std::string>("/dir/Page Two.htm") : std::nullopt);
        // The key exists whatever the book remembers.
        EXPECT_TRUE(std::filesystem::is_directory(TBookRegistry(root_, book->Settings().BookGuid).Folder()));
        // Closed: the zoom is neither read nor stored any more.
        session.StoreZoom(2.0);
        EXPECT_FALSE(session.StoredZoom().has_value());
    }
}

// The place in the page: reported by the view, stored with the page, and
// handed back once for the document it belongs to.
TEST_F(BookSessionTest, PlaceInThePageComesBackOnceForItsPage) {
    const auto book = booktest::Load(Book(true));
    // The two places differ in their second number, so a stale one handed back later would be
    // noticed.
    const TPagePlace far{0, 1200, 800, 5000};
    const TPagePlace farther{0, 2400, 800, 5000};
    {
        TBookSession session(*book);
        session.Open(root_);
        session.PageCompleted("/index.html");
        EXPECT_FALSE(session.TakePlaceToRestore("/index.html").has_value()) << "nothing stored yet";
        // Only the document shown may set the place. This report names another one and is dropped.
        session.PlaceReported("/dir/Page Two.htm", far);
        EXPECT_FALSE(session.Place().has_value()) << "another document's place is not the page's";
        // Paths are compared without the fragment, so this report counts, and it also moves the
        // current page to the new fragment.
        session.PlaceReported("/index.html#part", far);
        EXPECT_EQ(session.CurrentPage(), "/index.html#part") << "a fragment reached in the page is kept";
        EXPECT_EQ(session.Place(), far);
        // Closing writes the page and its place together for the session below.
        session.Close();
    }
    {
        TBookSession session(*book);
        session.Open(root_);
        EXPECT_EQ(session.CurrentPage(), "/index.html#part");
        // A frame of the page completes first; the page itself then gets its place.
        session.PageCompleted("/dir/Page Two.htm");
        // The frame's completion before this must not use up or discard the stored place.
        session.PageCompleted("/index.html#part");
        EXPECT_EQ(session.TakePlaceToRestore("/index.html#part"), far);
        // Taking the place clears it, so a later load of the same page does not jump back.
        EXPECT_FALSE(session.TakePlaceToRestore("/index.html#part").has_value()) << "once";
        // The page process ended and the view loads the page again.
        session.PlaceReported("/index.html#part", farther);
        // Arms the last reported place again, since the first one was already taken. The answer is
        // then the farther place, not the one from the file.
        session.RestoreAfterReload();
        session.PageCompleted("/index.html#part");
        // Asked without the fragment this time: the document is the same, so the place still fits.
        EXPECT_EQ(session.TakePlaceToRestore("/index.html"), farther);
        // Another page has no place; a place asked for is dropped by another page first.
        session.PageCompleted("/dir/Page Two.htm");
        EXPECT_FALSE(session.Place().has_value());
        session.RestoreAt("/index.html", far);
        // A request from another page gets nothing and also discards the waiting place, which is
        // why the right page gets none on the next line.
        EXPECT_FALSE(session.TakePlaceToRestore("/dir/Page Two.htm").has_value());
        EXPECT_FALSE(session.TakePlaceToRestore("/index.html").has_value());
        session.Close();
    }
    // The file still held the place from the first session; closing on a page without one has to
    // remove it.
    EXPECT_FALSE(TBookRegistry(root_, book->Settings().BookGuid).ReadPlaceInPage().has_value())
        << "a page without a place stores none";
}

TEST_F(BookSessionTest, BookmarksHoldThePageAndItsPlaceAcrossRuns) {
    // The book does not remember its last page, which shows that bookmarks do not depend on that
    // setting.
    const auto book = booktest::Load(Book(false));
    {
        TBookSession session(*book);
        session.Open(root_);
        session.PageCompleted("/dir/Page Two.htm");
        // The fragment of this report becomes part of the page, so the bookmark added next points
        // to "#x".
        session.PlaceReported("/dir/Page Two.htm#x", {0, 700, 800, 5000});
        session.AddBookmark("Page two");
        // A newly completed page starts without a place, so the second bookmark gets four zeros
        // instead of the numbers of page two.
        session.PageCompleted("/index.html");
        session.AddBookmark("Start");
        session.Close();
        session.AddBookmark("closed"); // nothing any more
    }
    TBookSession session(*book);
    session.Open(root_);
    // Two and not three: the bookmark added after Close was ignored. The check is fatal because
    // the next lines index the list.
    ASSERT_EQ(session.Bookmarks().size(), 2U) << "kept whatever the book remembers";
    EXPECT_EQ(session.Bookmarks()[0], (TBookmark{"/dir/Page Two.htm#x", "Page two", {0, 700, 800, 5000}}));
    EXPECT_EQ(session.Bookmarks()[1], (TBookmark{"/index.html", "Start", {}}));
    session.RemoveBookmark(0);
    EXPECT_EQ(session.Bookmarks().size(), 1U);
}

} // namespace
} // namespace viewer
