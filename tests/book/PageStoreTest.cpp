// The page store: lookup by path with letter case ignored, inflation, and the
// answer for pages that are missing or damaged.
#include "BookFixture.h"
#include "book/LittleEndian.h"
#include "tests/support/LogLines.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using booktest::Load;
using booktest::LoadBytes;
using booktest::SmallBook;

TEST(PageStore, Lookup) {
    pack::BookSpec bookSpec = SmallBook();
    bookSpec.Pages.push_back({"/INDEX.HTML", "shadowed by the first entry"});
    bookSpec.Pages.push_back({"/caf\xC9.htm", "cafe page"}); // É in the book's code page
    bookSpec.Pages.push_back({"/50%.htm", "percent"});
    bookSpec.Pages.push_back({"/a+b.htm", "plus"});
    auto b = Load(bookSpec);
    ASSERT_TRUE(b->IsLoaded());

    const struct {
        const char* path;
        bool found;
        const char* bytes;
    } cases[] = {
        {"/index.html", true, "<html><body>Start</body></html>"},
        {"/Index.HTML", true, "<html><body>Start</body></html>"},
        {"/INDEX.HTML", true, "<html><body>Start</body></html>"}, // first match wins
        {"/DIR/page two.HTM", true, "<p>two</p>"},
        {"/caf\xE9.htm", true, "cafe page"}, // é folds to É in 1252
        {"/50%.htm", true, "percent"},
        {"/a+b.htm", true, "plus"},
        {"/empty.txt", true, ""},
        {"", false, ""},
        {"/", false, ""},
        {"index.html", false, ""},          // no normalisation
        {"/dir/Page%20Two.htm", false, ""}, // no URL decoding
        {"/dir\\Page Two.htm", false, ""},  // no change of slashes
        {" /index.html", false, ""},        // no trimming
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string dest;
        EXPECT_EQ(b->Pages().ExtractPage(c.path, dest), c.found);
        EXPECT_EQ(dest, c.bytes);
    }
    std::string withNul;
    EXPECT_FALSE(b->Pages().ExtractPage(std::string_view("/index.html\0x", 13), withNul));
}

TEST(PageStore, DamagedPagesAreNotServed) {
    pack::BookSpec bookSpec = SmallBook();
    std::string big(200000, 'q');
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>('a' + i % 26);
    std::string damaged = pack::Deflate(big);
    damaged[damaged.size() / 2] ^= 0xFF;
    bookSpec.Pages = {
        {"/good.htm", pack::Payload(big)},
        {"/cut.htm", pack::Payload::Raw(pack::Deflate(big).substr(0, 300))},
        {"/damaged.htm", pack::Payload::Raw(damaged)},
        {"/not-zlib.htm", pack::Payload::Raw("<html>stored plain</html>")},
        {"/trailing.htm", pack::Payload::Raw(pack::Deflate("kept") + "bytes after the stream")},
        {"/outside.htm", "moved outside the file below"},
        {"/negative.htm", "length made negative below"},
        {"/empty-stored-blocks.htm",
         // Many empty stored blocks before the data: the inflater must not
         // stop at the first call that gives no output.
         pack::Payload::Raw([] {
             std::string z = "\x78\x01";
             for (int i = 0; i < 2000; ++i)
                 z += std::string("\x00\x00\x00\xFF\xFF", 5);
             z += std::string("\x01\x02\x00\xFD\xFFhi", 7);
             uint32_t adler = 0x013B00D2; // adler32("hi")
             for (int s = 24; s >= 0; s -= 8)
                 z += static_cast<char>((adler >> s) & 0xFF);
             return z;
         }())},
    };
    pack::Layout layout;
    std::string bytes = pack::BuildContainer(bookSpec, {}, &layout);
    pack::PutInt32(bytes, layout.EntryOffsets[5] + 4 + bookSpec.Pages[5].Path.size(), 0x7FFFFF00);
    pack::PutInt32(bytes, layout.PageStream(6), -5);
    auto b = LoadBytes(bytes);
    ASSERT_TRUE(b->IsLoaded()) << b->LoadError();

    const struct {
        const char* path;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"/good.htm", true, big},        {"/cut.htm", false, {}},
        {"/damaged.htm", false, {}},     {"/not-zlib.htm", false, {}},
        {"/trailing.htm", true, "kept"}, {"/outside.htm", false, {}},
        {"/negative.htm", false, {}},    {"/empty-stored-blocks.htm", true, "hi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string dest;
        EXPECT_EQ(b->Pages().ExtractPage(c.path, dest), c.ok);
        if (c.ok) {
            EXPECT_EQ(dest, c.bytes);
        }
        // The page server's ways: shared whole, or piece by piece in pieces
        // of any size; each gives the same bytes and the same verdict.
        const std::optional<book::TPageRef> ref = b->Pages().Lookup(c.path);
        ASSERT_TRUE(ref);
        bool tooLarge = true;
        book::TSharedPage shared = b->Pages().SharePage(*ref, tooLarge);
        EXPECT_FALSE(tooLarge);
        EXPECT_EQ(shared != nullptr, c.ok);
        if (shared && c.ok) {
            EXPECT_EQ(shared->view(), c.bytes);
        }
        for (size_t piece : {size_t{1}, size_t{4093}, size_t{1} << 20}) {
            SCOPED_TRACE(piece);
            std::unique_ptr<book::TPageStream> stream = b->Pages().OpenPageStream(*ref);
            std::string streamed;
            bool ok = stream != nullptr;
            std::string chunk(piece, '\0');
            for (int64_t n = 1; ok && n > 0;) {
                n = stream->Read(chunk.data(), chunk.size());
                ok = n >= 0;
                if (n > 0)
                    streamed.append(chunk, 0, static_cast<size_t>(n));
            }
            EXPECT_EQ(ok, c.ok);
            if (c.ok) {
                EXPECT_EQ(streamed, c.bytes);
            }
        }
    }
    // A damaged page does not disturb the next request.
    std::string again;
    EXPECT_TRUE(b->Pages().ExtractPage("/good.htm", again));
    EXPECT_EQ(again.size(), big.size());
}

TEST(PageStore, InflatedSizeIsCapped) {
    // 300 MiB of zeros deflate to about 300 KB: a page past the cap is damaged.
    const std::string z = pack::Deflate(std::string(300u << 20, '\0'), 1);
    pack::BookSpec bookSpec = SmallBook();
    bookSpec.Pages = {{"/bomb.htm", pack::Payload::Raw(z)}};
    auto b = Load(bookSpec);
    std::string dest;
    EXPECT_FALSE(b->Pages().ExtractPage("/bomb.htm", dest));
    EXPECT_LE(dest.size(), book::kMaxPageBytes + 1);
}

// Pages over the largest whole page are sent piece by piece; the ones under
// it are shared from the cache, one copy for every answer.
TEST(PageStore, LargePagesStreamSmallOnesAreShared) {
    std::string large(3 << 20, ' ');
    uint32_t seed = 5;
    for (char& c : large) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    pack::BookSpec bookSpec = SmallBook();
    bookSpec.Pages.push_back({"/large.txt", large});
    bookSpec.Pages.push_back({"/whole.txt", large.substr(0, book::kMaxWholePage)});
    bookSpec.Pages.push_back({"/over.txt", large.substr(0, book::kMaxWholePage + 1)});
    auto b = Load(bookSpec);
    ASSERT_TRUE(b->IsLoaded());
    const struct {
        const char* path;
        size_t size;
        bool streamed;
    } cases[] = {{"/index.html", 31, false},
                 {"/empty.txt", 0, false},
                 {"/whole.txt", book::kMaxWholePage, false},
                 {"/over.txt", book::kMaxWholePage + 1, true},
                 {"/large.txt", large.size(), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto ref = b->Pages().Lookup(c.path);
        ASSERT_TRUE(ref);
        bool tooLarge = false;
        book::TSharedPage first = b->Pages().SharePage(*ref, tooLarge);
        EXPECT_EQ(tooLarge, c.streamed);
        if (c.streamed) {
            EXPECT_EQ(first, nullptr);
            auto stream = b->Pages().OpenPageStream(*ref);
            ASSERT_TRUE(stream);
            std::string all, chunk(65536, '\0');
            for (int64_t n; (n = stream->Read(chunk.data(), chunk.size())) > 0;)
                all.append(chunk, 0, static_cast<size_t>(n));
            EXPECT_EQ(all, large.substr(0, c.size));
        } else {
            ASSERT_TRUE(first);
            EXPECT_EQ(first->size(), c.size);
            EXPECT_EQ(b->Pages().SharePage(*ref, tooLarge), first); // the same copy
        }
    }
}

TEST(PageCache, KeepsTheMostRecentWithinItsSize) {
    auto page = [](size_t n) { return std::make_shared<book::TByteBuffer>(std::string(n, 'p')); };
    book::TPageCache cache(100);
    cache.Insert(1, page(40));
    cache.Insert(2, page(40));
    EXPECT_TRUE(cache.Find(1)); // 1 is now the more recent
    cache.Insert(3, page(40));  // 2 goes to make room
    EXPECT_FALSE(cache.Find(2));
    EXPECT_TRUE(cache.Find(1));
    EXPECT_TRUE(cache.Find(3));
    EXPECT_EQ(cache.Bytes(), 80u);
    cache.Insert(3, page(10)); // a page kept again replaces its old copy
    EXPECT_EQ(cache.Bytes(), 50u);
    cache.Insert(4, page(101)); // larger than the whole cache: not kept
    EXPECT_FALSE(cache.Find(4));
    EXPECT_EQ(cache.Bytes(), 50u);
    cache.Insert(5, page(100)); // everything else goes
    EXPECT_EQ(cache.Bytes(), 100u);
    EXPECT_FALSE(cache.Find(1));
    // An answer still holding an evicted page keeps its bytes.
    book::TSharedPage held = cache.Find(5);
    cache.Insert(6, page(60));
    EXPECT_FALSE(cache.Find(5));
    EXPECT_EQ(held->size(), 100u);
}

// The book's cache stays within its size however many pages are read.
TEST(PageStore, CacheStaysWithinItsSize) {
    pack::BookSpec bookSpec;
    const size_t pageSize = book::kMaxWholePage - 100;
    const int pages = static_cast<int>(book::kPageCacheBytes / pageSize) + 8;
    for (int i = 0; i < pages; ++i)
        bookSpec.Pages.push_back(
            {"/p" + std::to_string(i), std::string(pageSize, static_cast<char>('a' + i % 26))});
    auto b = Load(bookSpec);
    ASSERT_TRUE(b->IsLoaded());
    bool tooLarge = false;
    const book::TSharedPage first = b->Pages().SharePage(*b->Pages().Lookup("/p0"), tooLarge);
    for (int i = 1; i < pages; ++i)
        ASSERT_TRUE(b->Pages().SharePage(*b->Pages().Lookup("/p" + std::to_string(i)), tooLarge));
    EXPECT_LE(b->Pages().PageCache().Bytes(), book::kPageCacheBytes);
    EXPECT_GE(b->Pages().PageCache().Bytes(), book::kPageCacheBytes - 2 * book::kMaxWholePage);
    const book::TSharedPage again = b->Pages().SharePage(*b->Pages().Lookup("/p0"), tooLarge);
    EXPECT_NE(again, first); // evicted and inflated anew
    EXPECT_EQ(again->view(), first->view());
}

// Many threads reading at once each get their own pages' bytes.
TEST(PageStore, ConcurrentReads) {
    pack::BookSpec bookSpec;
    std::vector<std::string> bytes;
    for (int i = 0; i < 64; ++i) {
        bytes.push_back(std::string(1000 + i * 3001, static_cast<char>('A' + i % 26)) + std::to_string(i));
        bookSpec.Pages.push_back({"/page" + std::to_string(i) + ".htm", bytes.back()});
    }
    auto b = Load(bookSpec);
    ASSERT_TRUE(b->IsLoaded());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                const int n = (i * 7 + t * 13) % 64;
                const std::string path = "/PAGE" + std::to_string(n) + ".HTM";
                std::string page;
                if (!b->Pages().ExtractPage(path, page) || page != bytes[n])
                    ++wrong;
                bool tooLarge = false;
                book::TSharedPage shared = b->Pages().SharePage(*b->Pages().Lookup(path), tooLarge);
                if (!shared || shared->view() != bytes[n])
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// What makes a page's validator: the book file's size and time. A book
// changed on disk (even by a byte, even to the same size) names every page
// anew; the same file opened again keeps them.
TEST(PageStore, FileIdentityFollowsTheFile) {
    pack::BookSpec bookSpec = SmallBook();
    booktest::TempBook file(pack::BuildContainer(bookSpec));
    const std::string first = file.Open()->Pages().FileIdentity();
    EXPECT_EQ(file.Open()->Pages().FileIdentity(), first);
    timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.Path().c_str(), times, 0), 0);
    const std::string touched = file.Open()->Pages().FileIdentity();
    EXPECT_NE(touched, first);
    bookSpec.Pages[0].Content = pack::Payload("<html><body>Start!</body></html>");
    std::ofstream(file.Path(), std::ios::binary) << pack::BuildContainer(bookSpec);
    ASSERT_EQ(::utimensat(AT_FDCWD, file.Path().c_str(), times, 0), 0);
    EXPECT_NE(file.Open()->Pages().FileIdentity(), touched);
}

// Every page checked in one pass over the file, the damaged ones reported
// by entry number whatever order the pages are stored in.
TEST(PageStore, CheckPagesNamesTheDamaged) {
    pack::BookSpec bookSpec = SmallBook();
    std::string damaged = pack::Deflate(std::string(5000, 'x'));
    damaged[damaged.size() - 1] ^= 1;
    bookSpec.Pages.push_back({"/bad-check.htm", pack::Payload::Raw(damaged)});
    bookSpec.Pages.push_back({"/good.htm", "good"});
    bookSpec.Pages.push_back({"/cut.htm", pack::Payload::Raw(pack::Deflate("cut short").substr(0, 5))});
    bookSpec.Pages.push_back({"/outside.htm", "moved below"});
    pack::Layout layout;
    std::string bytes = pack::BuildContainer(bookSpec, {}, &layout);
    // The first two pages swap streams: stored order is no longer entry order.
    const size_t place0 = layout.EntryOffsets[0] + 4 + bookSpec.Pages[0].Path.size();
    const size_t place1 = layout.EntryOffsets[1] + 4 + bookSpec.Pages[1].Path.size();
    const int32_t offset0 = book::LoadLeInt32(bytes.data() + place0);
    pack::PutInt32(bytes, place0, book::LoadLeInt32(bytes.data() + place1));
    pack::PutInt32(bytes, place1, offset0);
    pack::PutInt32(bytes, layout.EntryOffsets[6] + 4 + bookSpec.Pages[6].Path.size(), 0x7FFFFF00);
    auto b = LoadBytes(bytes);
    ASSERT_TRUE(b->IsLoaded());
    std::vector<std::pair<size_t, std::string>> found;
    const auto result =
        b->Pages().CheckPages(UINT64_MAX, [&](size_t entry, std::string_view, std::string_view why) {
            found.emplace_back(entry, why);
        });
    EXPECT_FALSE(result.OverBudget);
    EXPECT_EQ(result.Damaged, 3u);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].first, 3u);
    EXPECT_EQ(found[0].second, "incorrect data check");
    EXPECT_EQ(found[1].first, 5u);
    EXPECT_EQ(found[2].first, 6u);
    EXPECT_EQ(found[2].second, "page stream outside the file");
    std::string page;
    EXPECT_TRUE(b->Pages().ExtractEntry(0, page));
    EXPECT_EQ(page, "<p>two</p>");
}

// A book of many megabytes is checked on several threads, each a run of
// whole streams: the damaged pages of every run are named in entry order,
// the pages that share one stream each, and the budget holds across them.
TEST(PageStore, CheckPagesOnThreadsNamesTheDamagedOfEveryRun) {
    pack::BookSpec bookSpec;
    std::minstd_rand rng(7);
    for (int i = 0; i < 24; ++i) {
        std::string noise(size_t{512} << 10, '\0'); // stored about as large
        for (char& c : noise)
            c = static_cast<char>(rng());
        std::string stream = pack::Deflate(noise, 1);
        if (i % 5 == 3)
            stream[stream.size() - 1] ^= 1;
        bookSpec.Pages.push_back({"/p" + std::to_string(i) + ".bin", pack::Payload::Raw(stream)});
    }
    pack::Layout layout;
    std::string bytes = pack::BuildContainer(bookSpec, {}, &layout);
    // The last entry shares the stream of the first damaged one.
    pack::PutInt32(bytes, layout.EntryOffsets[23] + 4 + bookSpec.Pages[23].Path.size(),
                   layout.DataOffsets[3]);
    auto b = LoadBytes(bytes);
    ASSERT_TRUE(b->IsLoaded());
    std::vector<size_t> found;
    const auto result =
        b->Pages().CheckPages(UINT64_MAX, [&](size_t entry, std::string_view, std::string_view why) {
            EXPECT_EQ(why, "incorrect data check");
            found.push_back(entry);
        });
    EXPECT_EQ(found, (std::vector<size_t>{3, 8, 13, 18, 23}));
    EXPECT_EQ(result.Damaged, 5u);
    EXPECT_EQ(result.Inflated, uint64_t{23} * (512 << 10));
    const auto capped =
        b->Pages().CheckPages(uint64_t{5} << 20, [](size_t, std::string_view, std::string_view) {});
    EXPECT_TRUE(capped.OverBudget);
    EXPECT_LE(capped.Inflated, (uint64_t{5} << 20) + (uint64_t{8} << 20));
}

// A book file cut short while it is open: the walks of its directory stop
// where the file now ends, and say so.
TEST(PageStore, ADirectoryCutUnderTheReaderIsLogged) {
    pack::Layout layout;
    const std::string bytes = pack::BuildContainer(SmallBook(), {}, &layout);
    booktest::TempBook file(bytes);
    const struct {
        const char* walk;
        std::function<void(book::TPageStore&)> use;
    } cases[] = {
        {"the page index",
         [](book::TPageStore& pages) {
             std::string page;
             EXPECT_FALSE(pages.ExtractPage("/index.html", page));
         }},
        {"the list of entries", [](book::TPageStore& pages) { EXPECT_EQ(pages.EntryPath(0), ""); }},
        {"the check of the pages",
         [](book::TPageStore& pages) {
             EXPECT_EQ(
                 pages.CheckPages(UINT64_MAX, [](size_t, std::string_view, std::string_view) {}).Damaged, 0u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.walk);
        std::ofstream(file.Path(), std::ios::binary) << bytes; // whole again, closed here
        auto b = file.Open();
        ASSERT_TRUE(b->IsLoaded());
        ASSERT_EQ(::truncate(file.Path().c_str(), static_cast<off_t>(layout.EntryOffsets[1])), 0);
        testlog::LogLines log;
        c.use(b->Pages());
        EXPECT_EQ(log.Warnings(),
                  std::vector<std::string>{file.Path() + ": " + c.walk +
                                           " stops short: directory entry 1 of 3 runs past the end "
                                           "of the file, which is shorter than when it was opened"});
    }
}

TEST(PageStore, ManyEntriesFindTheFirstOfEachName) {
    pack::BookSpec bookSpec;
    for (int i = 0; i < 5000; ++i)
        bookSpec.Pages.push_back({"/p/" + std::to_string(i) + ".htm", std::to_string(i)});
    bookSpec.Pages.push_back({"/P/17.HTM", "second of its name"});
    auto b = Load(bookSpec);
    ASSERT_TRUE(b->IsLoaded());
    for (int i : {0, 17, 4999}) {
        std::string dest;
        ASSERT_TRUE(b->Pages().ExtractPage("/P/" + std::to_string(i) + ".HTM", dest));
        EXPECT_EQ(dest, std::to_string(i));
    }
    EXPECT_EQ(b->Pages().FindEntry("/p/5000.htm"), -1);
    // Entry numbers and paths go both ways.
    for (size_t i = 0; i < b->Pages().PageCount(); i += 97) {
        EXPECT_EQ(b->Pages().FindEntry(b->Pages().EntryPath(i)), i == 5000 ? 17 : static_cast<int64_t>(i));
    }
    EXPECT_EQ(b->Pages().EntryPath(5000), "/P/17.HTM");
    EXPECT_EQ(b->Pages().EntryPath(5001), "");
}

// A large book's index made ahead on its own thread serves the same
// lookups; a book closed while that thread still works closes at once.
TEST(PageStore, IndexMadeAhead) {
    pack::BookSpec bookSpec;
    for (int i = 0; i < 70000; ++i)
        bookSpec.Pages.push_back({"/q/" + std::to_string(i) + ".htm", std::to_string(i % 10)});
    booktest::TempBook file(pack::BuildContainer(bookSpec));
    {
        auto b = file.Open();
        b->Pages().PrepareIndex();
        b->Pages().PrepareIndex(); // once is enough
        for (int i : {0, 4321, 69999}) {
            std::string page;
            ASSERT_TRUE(b->Pages().ExtractPage("/Q/" + std::to_string(i) + ".HTM", page));
            EXPECT_EQ(page, std::to_string(i % 10));
        }
        EXPECT_EQ(b->Pages().FindEntry("/q/70000.htm"), -1);
    }
    for (int round = 0; round < 20; ++round)
        file.Open()->Pages().PrepareIndex();
}

// A lookup while the index is still being built walks the directory: it
// must give the index's own answer for every kind of path (found, found
// with its letter case folded, the first of two entries of one name, and
// none), whether it comes first, during the build or after it.
TEST(PageStore, LookupWhileTheIndexIsBuilt) {
    struct Case {
        std::string path;   // in code page 1252
        std::string stored; // the entry that answers; empty: none
    };
    const Case cases[] = {
        {"/s/0.htm", "/s/0.htm"},
        {"/s/1234.htm", "/s/1234.htm"},
        {"/S/1999.HTM", "/s/1999.htm"},
        {"/dup.htm", "/Dup.htm"},
        {"/DUP.HTM", "/Dup.htm"},
        {"/caf\xE9.htm", "/caf\xC9.htm"},
        {"/last.htm", "/Last.htm"},
        {"/s/100000.htm", ""},
        {"/s/1234.ht", ""},
        {"/s/1234.htmx", ""},
        {"", ""},
        {"/", ""},
    };
    for (const int codePage : {1252, 65001}) {
        // A large book has its index built by a thread; the UTF-8 one folds
        // with the library and is kept small, its walk being slow.
        const int count = codePage == 1252 ? 100000 : 2000;
        auto inBook = [&](const std::string& text) {
            return codePage == 1252 ? text : platform::CodePage(1252).ToUtf8(text);
        };
        pack::BookSpec bookSpec;
        bookSpec.Reserved3 = book::CodePageMark(codePage);
        for (int i = 0; i < count; ++i) {
            if (i == 7)
                bookSpec.Pages.push_back({"/Dup.htm", "first"});
            if (i == count - 5)
                bookSpec.Pages.push_back({"/DUP.htm", "second"});
            bookSpec.Pages.push_back({"/s/" + std::to_string(i) + ".htm", "p"});
        }
        bookSpec.Pages.push_back({inBook("/caf\xC9.htm"), "cafe"});
        bookSpec.Pages.push_back({"/Last.htm", "last"});
        booktest::TempBook file(pack::BuildContainer(bookSpec));
        const auto finished = file.Open();
        ASSERT_TRUE(finished->IsLoaded()) << finished->LoadError();
        ASSERT_EQ(finished->MarkedCodePage(), codePage);
        const book::TPageStore& built = finished->Pages();

        // The finished index' answers, each the entry the case names.
        std::vector<std::optional<book::TPageRef>> answers;
        for (const Case& c : cases) {
            answers.push_back(built.Lookup(inBook(c.path)));
            int64_t first = -1;
            for (size_t i = 0; i < bookSpec.Pages.size() && first < 0 && !c.stored.empty(); ++i)
                if (bookSpec.Pages[i].Path == inBook(c.stored))
                    first = static_cast<int64_t>(i);
            EXPECT_EQ(answers.back().has_value(), first >= 0) << codePage << " " << c.path;
            EXPECT_EQ(built.FindEntry(inBook(c.path)), first) << codePage << " " << c.path;
        }
        auto same = [](const std::optional<book::TPageRef>& a, const std::optional<book::TPageRef>& b) {
            return a.has_value() == b.has_value() &&
                   (!a || (a->Entry == b->Entry && a->DataOffset == b->DataOffset));
        };
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_TRUE(same(built.ScanDirectory(inBook(cases[i].path)), answers[i]))
                << codePage << " " << cases[i].path;
        if (codePage != 1252) {
            // A decomposed letter composes to the stored one, also in the walk.
            const std::string decomposed = "/CAFE\xCC\x81.HTM";
            ASSERT_TRUE(built.Lookup(decomposed));
            EXPECT_TRUE(same(built.ScanDirectory(decomposed), built.Lookup(decomposed)));
            continue;
        }

        // The reader's order: the index thread started, then lookups from
        // the server's threads at once, the first ones long before it ends.
        for (int round = 0; round < 3; ++round) {
            const auto opened = file.Open();
            opened->Pages().PrepareIndex();
            std::atomic<int> wrong{0};
            std::vector<std::thread> threads;
            for (size_t t = 0; t < 4; ++t)
                threads.emplace_back([&, t] {
                    for (size_t k = 0; k < 3 * std::size(cases); ++k) {
                        const size_t i = (k + t) % std::size(cases);
                        if (!same(opened->Pages().Lookup(cases[i].path), answers[i]))
                            ++wrong;
                    }
                });
            for (auto& t : threads)
                t.join();
            EXPECT_EQ(wrong.load(), 0) << "round " << round;
        }
    }
}

// Two books open at once in one process, read in turn and from several
// threads: each answers with its own pages, from its own cache, looked up
// in its own code page, whatever the other was asked just before. Both
// store the same names under the same entry numbers.
TEST(PageStore, TwoBooksAtOnce) {
    struct Side {
        int codePage;
        std::string tag;
        std::unique_ptr<book::TBook> book;
    } sides[] = {{1252, "first", nullptr}, {1251, "second", nullptr}};
    const std::vector<std::string> names = {"/index.html", "/\xB2.htm", "/dir/page.htm", "/last.htm"};
    // The page's bytes in one book: long enough to be inflated for real.
    const auto bytesOf = [](const Side& side, size_t page) {
        return side.tag + " " + std::to_string(page) + " " + std::string(3000 + page * 997, side.tag[0]);
    };
    for (Side& side : sides) {
        pack::BookSpec bookSpec = SmallBook();
        bookSpec.Title = side.tag;
        bookSpec.Reserved3 = book::CodePageMark(side.codePage);
        bookSpec.Pages.clear();
        for (size_t i = 0; i < names.size(); ++i)
            bookSpec.Pages.push_back({names[i], bytesOf(side, i)});
        side.book = Load(bookSpec);
        ASSERT_TRUE(side.book->IsLoaded()) << side.book->LoadError();
        ASSERT_EQ(side.book->MarkedCodePage(), side.codePage);
    }

    // Byte B3 is the small letter of B2 in 1251 and a sign of its own in
    // 1252: only the second book finds its page under it.
    std::string folded;
    EXPECT_FALSE(sides[0].book->Pages().ExtractPage("/\xB3.htm", folded));
    ASSERT_TRUE(sides[1].book->Pages().ExtractPage("/\xB3.htm", folded));
    EXPECT_EQ(folded, bytesOf(sides[1], 1));

    std::atomic<int> wrong{0};
    const auto readBoth = [&](int seed) {
        for (int i = 0; i < 200; ++i) {
            const Side& side = sides[(i + seed) % 2];
            const size_t page = static_cast<size_t>(i * 3 + seed) % names.size();
            std::string extracted;
            if (!side.book->Pages().ExtractPage(names[page], extracted) || extracted != bytesOf(side, page))
                ++wrong;
            bool tooLarge = false;
            const std::optional<book::TPageRef> ref = side.book->Pages().Lookup(names[page]);
            const book::TSharedPage shared = ref ? side.book->Pages().SharePage(*ref, tooLarge) : nullptr;
            if (!shared || shared->view() != bytesOf(side, page))
                ++wrong;
        }
    };
    readBoth(0);
    EXPECT_EQ(wrong.load(), 0) << "in turn on one thread";
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(readBoth, t);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0) << "from four threads";
    // One book closed, the other reads on.
    sides[0].book.reset();
    std::string page;
    ASSERT_TRUE(sides[1].book->Pages().ExtractPage("/LAST.HTM", page));
    EXPECT_EQ(page, bytesOf(sides[1], 3));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 256> buf{};
        while (fgets(buf.data(), buf.size(), p) != nullptr)
            out += buf.data();
        pclose(p);
    }
    return out;
}

// The reader's book: the first argument names it; without one the program
// reads the container appended to its own executable.
TEST(PageStore, BookPathFromTheCommandLine) {
    pack::BookSpec bookSpec = SmallBook();
    bookSpec.Title = "Appended";
    const std::string exe = std::filesystem::temp_directory_path() / "book-probe-with-container";
    {
        std::ofstream out(exe, std::ios::binary);
        out << pack::BuildContainer(bookSpec, ReadFile(BOOK_PROBE_PATH));
    }
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    EXPECT_EQ(RunCommand(exe), "loaded=1 title=Appended pages=3\n");

    bookSpec.Title = "Separate";
    booktest::TempBook separate(pack::BuildContainer(bookSpec));
    EXPECT_EQ(RunCommand(std::string(BOOK_PROBE_PATH) + " " + separate.Path() + " ignored"),
              "loaded=1 title=Separate pages=3\n");
    EXPECT_EQ(RunCommand(BOOK_PROBE_PATH), "loaded=0 title= pages=0\n");
    EXPECT_EQ(RunCommand(std::string(BOOK_PROBE_PATH) + " /nonexistent 2>&1; echo status=$?"),
              "Cannot open file \"/nonexistent\": No such file or directory\nstatus=1\n");
    std::filesystem::remove(exe);
}

} // namespace
