// The search index over books built in code: what a page's text is, which
// pages a query finds and in which order, and the index's life in its
// folder (made once per state of the book file, resumed, bounded).

#include "../book/BookFixture.h"
#include "search/PageText.h"
#include "search/Query.h"
#include "search/SearchIndex.h"
#include "tools/pack/Pack.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using booktest::TempBook;

// A folder of the test's own, removed after it.
class TempFolder {
public:
    // mkdtemp writes the folder's name over the X's, so the name has to be a writable array of
    // this function and not a literal; path_ keeps a copy once the array is gone.
    TempFolder() {
        char name[] = "/tmp/search-test-XXXXXX";
        path_ = mkdtemp(name);
    }
    // Uses the remove_all that reports through an error code, because an exception that left a
    // destructor would end the whole test run. A folder that could not be removed does not fail
    // the test.
    ~TempFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Turns a UTF-8 literal into the bytes a book in that code page stores. FromUtf8 leaves its output
// untouched when it fails, so a text with a character the code page lacks comes back empty.
std::string Cp(int number, const std::string& utf8) {
    std::string ansi;
    platform::CodePage(number).FromUtf8(utf8, ansi);
    return ansi;
}

// Title and body go in as they are, so a body may hold tags. No charset is named here: such a page
// is read in the book's code page unless the caller puts a meta tag in front.
std::string Html(const std::string& title, const std::string& body) {
    return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

pack::BookSpec EnglishPages() {
    pack::BookSpec b;
    b.BookGuid = "search-english";
    b.Reserved3 = book::CodePageMark(1252);
    // The literals are UTF-8 and EnglishBook converts them. Several pages are there to be left out
    // or met only once: a text file with a word of its own, two paths that differ only in case,
    // and a page stored raw whose bytes do not unpack.
    b.Pages = {
        {"/index.html",
         Html("Welcome", "<p>Start here. The <b>default</b> dict and the context manager.</p>")},
        {"/collections.html",
         Html("collections - defaultdict", "<p>A <code>defaultdict</code> calls a factory. Déjà vu.</p>")},
        {"/with.html",
         Html("The with statement",
              "<p>A context manager defines __enter__ and __exit__. Use asyncio.gather() for "
              "many.</p><script>var hiddenscriptword = 1;</script><style>.stylesheetword{}</style>"
              "<div hidden>hiddenattributeword</div><span style='display: none'>displaynoneword</span>")},
        {"/strings.htm", Html("Strings", "<p>An f-string is formatted. <i>Naïve</i> café.</p>")},
        {"/notes.txt", "plaintextword in a text file"},
        {"/picture.png", "\x89PNG defaultdict"},
        {"/DUPLICATE.html", Html("First of two", "duplicateword one")},
        {"/duplicate.html", Html("Second of two", "duplicateword two")},
        {"/manager.html", Html("Context manager", "<p>Managers of contexts.</p>")},
        {"/broken.html", pack::Payload::Raw("\x78\x9c this is no deflate stream")},
    };
    return b;
}

// Text in Windows-1252, the book's code page when it names none.
pack::BookSpec EnglishBook() {
    pack::BookSpec b = EnglishPages();
    // Raw content is passed over because it is already in its stored form. The broken page's
    // second byte, 9C, is not valid UTF-8, so Cp would return an empty string and the page would
    // no longer be a damaged one.
    for (pack::Page& page : b.Pages)
        if (!page.Content.IsRaw)
            page.Content = Cp(1252, page.Content.Bytes);
    return b;
}

// Russian text in Windows-1251, the book marked so.
pack::BookSpec CyrillicBook() {
    pack::BookSpec b;
    b.BookGuid = "search-cp1251";
    b.Reserved3 = book::CodePageMark(1251);
    // Each page is converted by itself, since the last one must stay UTF-8 to match its own meta
    // tag. The same word stands in small letters on one page and in capitals on another, so a
    // query has to fold Cyrillic case to find both.
    b.Pages = {
        {"/index.html", Cp(1251, Html("Главная", "<p>Ёлка и поиск по книге.</p>"))},
        {"/second.html", Cp(1251, Html("Вторая страница", "<p>ПОИСК слов: ёжик, Москва.</p>"))},
        // A page that names its own charset is read in it.
        {"/utf8.html", "<meta charset=\"utf-8\">" + Html("Юникод", "<p>Страница в UTF-8, ёжик.</p>")},
    };
    return b;
}

// Japanese in UTF-8: no spaces between words.
pack::BookSpec JapaneseBook() {
    pack::BookSpec b;
    b.BookGuid = "search-japanese";
    b.Reserved3 = book::CodePageMark(65001);
    // The literals are stored without conversion, as the book is marked 65001.
    b.Pages = {
        {"/index.html", Html("はじめに", "<p>日本語の文書を検索します。東京都に住んでいます。</p>")},
        {"/kanji.html", Html("漢字", "<p>京都は古い都です。Python入門の本。</p>")},
        {"/korean.html", Html("한국어", "<p>검색 엔진을 만듭니다.</p>")},
    };
    return b;
}

// The order of the members matters: File is built first because Book is opened from it, and Book
// is destroyed first, while its file still exists.
struct TOpened {
    TempBook File;
    std::unique_ptr<book::TBook> Book;
    explicit TOpened(const pack::BookSpec& spec) : File(pack::BuildContainer(spec)), Book(File.Open()) {}
};

// Keeps the order of the hits, so a caller can still check the ranking; where the order is free,
// the result goes through Sorted.
std::vector<std::string> Paths(const std::vector<search::TSearchHit>& hits) {
    std::vector<std::string> paths;
    for (const auto& hit : hits)
        paths.push_back(hit.Path);
    return paths;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(SearchPageText, WhatAReaderSees) {
    const platform::CodePage cp1252(1252);
    // Inline tags leave no gap and block tags or table cells part the words by one space:
    // "one<b>two</b>" reads "onetwo", and the next paragraph adds " three". Runs of spaces shrink
    // to one, and a second title goes into neither the title nor the body.
    struct {
        const char* Html;
        const char* Title;
        const char* Body;
    } cases[] = {
        {"<title> A  title </title><p>one<b>two</b></p><p>three</p>", "A title", "onetwo three"},
        {"<script>no()</script><style>p{}</style><p>seen</p><noscript>not</noscript>", "", "seen"},
        {"<div hidden>gone</div><div style=\"DISPLAY :none\">gone</div><p style=\"color:red\">kept</p>", "",
         "kept"},
        {"<template><p>later</p></template><td>a</td><td>b</td>", "", "a b"},
        {"<p>unclosed <b>bold <i>both</p> after", "", "unclosed bold both after"},
        {"<title>t</title><title>second</title>text", "t", "text"},
        {"not html at all", "", "not html at all"},
        {"", "", ""},
    };
    // The limit of 1 << 20 bytes is far above these texts, so none of them is cut.
    for (const auto& c : cases) {
        const search::TPageText text = search::ExtractPageText(c.Html, cp1252, 1 << 20);
        EXPECT_EQ(text.Title, c.Title) << c.Html;
        EXPECT_EQ(text.Body, c.Body) << c.Html;
    }
    // The code page: a byte order mark, the page's own charset, else the
    // book's.
    const platform::CodePage cp1251(1251);
    // With neither a mark nor a charset, the code page passed in is the answer. An unknown charset
    // name, as in the last of these checks, falls back to it too.
    EXPECT_EQ(search::PageCodePage("<p>\xc0", cp1251), 1251);
    EXPECT_EQ(search::PageCodePage("\xEF\xBB\xBF<p>", cp1251), 65001);
    EXPECT_EQ(
        search::PageCodePage("<meta http-equiv=Content-Type content='text/html; charset=Shift_JIS'>", cp1251),
        932);
    EXPECT_EQ(search::PageCodePage("<meta charset=\"windows-1250\">", cp1251), 1250);
    EXPECT_EQ(search::PageCodePage("<meta charset=\"klingon\">", cp1251), 1251);
    // A cut body ends on a whole character.
    const search::TPageText cut =
        search::ExtractPageText("<p>\xc3\xa9\xc3\xa9\xc3\xa9</p>", platform::CodePage(65001), 3);
    // Each é takes two bytes. With a limit of 3 the first fits and the second would end at byte 4,
    // so the body stops after 2 bytes instead of keeping half a character.
    EXPECT_TRUE(cut.Cut);
    EXPECT_EQ(cut.Body, "\xc3\xa9");
}

TEST(SearchQuery, TypedTextToMatch) {
    // Each word is quoted, so OR and NOT are searched for as words. The last word gets a star, as
    // a prefix still being typed, unless a space or a closing quote ends it or it is only one or
    // two Latin letters: "de" stays exact, "def" does not. A lone 本 gets the star even when a
    // space follows. Input of punctuation alone gives an empty query.
    struct {
        const char* Typed;
        const char* Match;
    } cases[] = {
        {"defaultdict", "\"defaultdict\"*"},
        {"d", "\"d\""},
        {"de", "\"de\""},
        {"def", "\"def\"*"},
        {"context manager ", "\"context\" \"manager\""},
        {"\"context manager\"", "\"context manager\""},
        {"\"context man", "\"context man\"*"},
        {"a OR b NOT", "\"a\" \"OR\" \"b\" \"NOT\"*"},
        {"say\"hi\" there", "\"say\" \"hi\" \"there\"*"},
        {"* -- ( ) ", ""},
        {"", ""},
        {"本 日本", "\"本\"* \"日本\"*"},
        {"本 日本 ", "\"本\"* \"日本\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(search::BuildMatchQuery(c.Typed), c.Match) << c.Typed;
}

class SearchIndexTest : public ::testing::Test {
protected:
    // Each test gets a fixture of its own and so starts with an empty folder. The folder outlives
    // the indexes made in the test body, which are closed before it is removed.
    TempFolder cache;
};

// One table for the three books: what is typed, the pages it must find,
// and (when the order matters) the first one.
TEST_F(SearchIndexTest, QueriesFindTheirPages) {
    struct TCase {
        const char* Typed;
        std::vector<std::string> Pages; // in any order
        const char* First = nullptr;
    };
    struct TBookCases {
        pack::BookSpec Spec;
        std::vector<TCase> Cases;
    };
    // A space at the end of a query makes its last word a whole word. Quotes ask for the words
    // side by side and in order, so "manager context" finds nothing although three pages hold both
    // words. /manager.html must come first for "context manager" because the words are in its
    // title, while the other two have them in the body.
    const std::vector<TBookCases> books = {
        {EnglishBook(),
         {
             {"defaultdict", {"/collections.html"}},
             {"DEFAULTDICT ", {"/collections.html"}},
             {"default", {"/index.html", "/collections.html"}}, // the last word is a prefix
             {"default ", {"/index.html"}},
             {"\"context manager\"", {"/index.html", "/with.html", "/manager.html"}, "/manager.html"},
             {"context manager ", {"/index.html", "/with.html", "/manager.html"}, "/manager.html"},
             {"\"manager context\"", {}},
             {"asyncio.gather", {"/with.html"}},
             {"f-string", {"/strings.htm"}},
             {"__enter__", {"/with.html"}},
             {"deja", {"/collections.html"}}, // accents do not matter
             {"naive cafe", {"/strings.htm"}},
             {"hiddenscriptword", {}},
             {"stylesheetword", {}},
             {"hiddenattributeword", {}},
             {"displaynoneword", {}},
             {"plaintextword", {}},                  // not an HTML page
             {"duplicateword", {"/DUPLICATE.html"}}, // the one the lookup finds
             {"welcome", {"/index.html"}},
             {"nowhere", {}},
         }},
        {CyrillicBook(),
         {
             {"поиск", {"/index.html", "/second.html"}},
             {"ПОИСК ", {"/index.html", "/second.html"}},
             {"елка", {"/index.html"}}, // ё is е with a diaeresis
             {"ёжик", {"/second.html", "/utf8.html"}},
             {"моск", {"/second.html"}},
             {"вторая", {"/second.html"}, "/second.html"},
         }},
        {JapaneseBook(),
         {
             {"検索", {"/index.html"}},
             {"日本語", {"/index.html"}},
             {"京都", {"/index.html", "/kanji.html"}}, // 東京都 holds 京都
             {"東京都 ", {"/index.html"}},
             {"都", {"/index.html", "/kanji.html"}},
             {"本 ", {"/index.html", "/kanji.html"}},
             {"入門", {"/kanji.html"}},
             {"python入門", {"/kanji.html"}},
             {"漢字", {"/kanji.html"}},
             {"検索 東京", {"/index.html"}},
             {"京都は古い", {"/kanji.html"}},
             {"검색", {"/korean.html"}},
             {"中国", {}},
         }},
    };
    for (const TBookCases& b : books) {
        TOpened opened(b.Spec);
        // Each book has its own folder below the cache, named by its BookGuid, so the three
        // indexes stay apart.
        search::TSearchIndex index(*opened.Book, cache.Path() + "/" + b.Spec.BookGuid);
        index.Start();
        // Find also answers while a build is running, from the pages done so far. The lists below
        // are complete only after Wait.
        index.Wait();
        ASSERT_TRUE(index.Progress().Finished) << index.Error();
        for (const TCase& c : b.Cases) {
            const auto hits = index.Find(c.Typed);
            // The lists are compared as sorted vectors and not as sets, so a page that is found
            // twice fails the check.
            EXPECT_EQ(Sorted(Paths(hits)), Sorted(c.Pages)) << b.Spec.BookGuid << ": " << c.Typed;
            // A failed EXPECT does not stop the test, so an empty result has to be kept away from
            // hits[0].
            if (c.First != nullptr && !hits.empty()) {
                EXPECT_EQ(hits[0].Path, c.First) << b.Spec.BookGuid << ": " << c.Typed;
            }
        }
    }
}

TEST_F(SearchIndexTest, HitsCarryTitleAndMarkedSnippet) {
    TOpened opened(EnglishBook());
    search::TSearchIndex index(*opened.Book, cache.Path());
    index.Start();
    index.Wait();
    const auto hits = index.Find("factory");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Title, "collections - defaultdict");
    EXPECT_FALSE(hits[0].TitleMatch);
    ASSERT_EQ(hits[0].Marks.size(), 1u);
    // A mark is a start and a length in bytes within the snippet, which is what substr takes.
    EXPECT_EQ(hits[0].Snippet.substr(hits[0].Marks[0].first, hits[0].Marks[0].second), "factory");
    EXPECT_NE(hits[0].Snippet.find("calls a"), std::string::npos);

    TOpened japanese(JapaneseBook());
    search::TSearchIndex kana(*japanese.Book, cache.Path() + "/ja");
    kana.Start();
    kana.Wait();
    const auto found = kana.Find("日本語");
    ASSERT_EQ(found.size(), 1u);
    ASSERT_FALSE(found[0].Marks.empty());
    const auto& first = found[0].Marks.front();
    const auto& last = found[0].Marks.back();
    // The match may be marked in several pieces that overlap, so the check spans from the start of
    // the first to the end of the last. Marks of (0, 6) and (3, 6), for example, give 3 + 6 - 0 =
    // 9 bytes, the three characters of the query.
    EXPECT_EQ(found[0].Snippet.substr(first.first, last.first + last.second - first.first), "日本語");
}

TEST_F(SearchIndexTest, DamagedPageIsSkippedWithAWarning) {
    TOpened opened(EnglishBook());
    search::TSearchIndex index(*opened.Book, cache.Path());
    index.Start();
    index.Wait();
    const search::TIndexProgress p = index.Progress();
    EXPECT_TRUE(p.Finished);
    EXPECT_EQ(p.Total, 7u); // the HTML pages, the duplicate once
    // The skipped page counts as done, so Done still reaches Total and the build can finish.
    EXPECT_EQ(p.Done, 7u);
    const auto warnings = index.Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("/broken.html skipped"), std::string::npos) << warnings[0];
}

TEST_F(SearchIndexTest, OneIndexForEachStateOfTheBookFile) {
    TOpened opened(EnglishBook());
    std::string first;
    {
        // This index lives in a block of its own, so it is closed before the next one opens the
        // same file. Its file name is known before Start.
        search::TSearchIndex index(*opened.Book, cache.Path());
        first = index.File();
        index.Start();
        index.Wait();
    }
    ASSERT_TRUE(fs::exists(first));
    // Opened again, the index is whole already: nothing is read again.
    {
        search::TSearchIndex index(*opened.Book, cache.Path());
        EXPECT_EQ(index.File(), first);
        index.Start();
        index.Wait();
        EXPECT_TRUE(index.Progress().Finished);
        EXPECT_TRUE(index.Warnings().empty()); // the damaged page was not met again
        EXPECT_EQ(Paths(index.Find("factory")), std::vector<std::string>{"/collections.html"});
    }
    // The book changes on disk: a new index, the old one removed.
    pack::BookSpec changed = EnglishBook();
    // Pages[1] is /collections.html. The new text is plain ASCII, the same bytes in Windows-1252,
    // so it needs no Cp.
    changed.Pages[1].Content = Html("collections", "<p>A changed page about ordereddict.</p>");
    TempBook other(pack::BuildContainer(changed));
    std::error_code ignored;
    // The changed book takes the place of the first one under the same path, so only the state of
    // the file can tell them apart. If the rename failed, the comparison of the index names below
    // would show it.
    fs::rename(other.Path(), opened.File.Path(), ignored);
    const auto reopened = opened.File.Open();
    search::TSearchIndex index(*reopened, cache.Path());
    EXPECT_NE(index.File(), first);
    // The old index is gone as soon as the new one is constructed, before Start.
    EXPECT_FALSE(fs::exists(first));
    index.Start();
    index.Wait();
    EXPECT_TRUE(index.Find("factory").empty());
    EXPECT_EQ(Paths(index.Find("ordereddict")), std::vector<std::string>{"/collections.html"});
}

TEST_F(SearchIndexTest, AnUnwritableFolderFailsWithItsReason) {
    TOpened opened(EnglishBook());
    const std::string file = cache.Path() + "/plain-file";
    { std::ofstream(file) << "x"; }
    // A plain file stands where a folder is needed, so the folder cannot be made, whatever rights
    // the user running the test has. The failure is reported through Progress and Error; Wait
    // still returns and Find gives no hits.
    search::TSearchIndex index(*opened.Book, file + "/below");
    index.Start();
    index.Wait();
    EXPECT_TRUE(index.Progress().Failed);
    EXPECT_FALSE(index.Error().empty());
    EXPECT_TRUE(index.Find("factory").empty());
}

// A build stopped part way answers from what it has, and the next one goes
// on from there; bounds hold on pages far over them.
TEST_F(SearchIndexTest, StoppedBuildResumesAndLimitsHold) {
    pack::BookSpec b;
    b.BookGuid = "search-many";
    // The seed is fixed, so each run builds the same pages.
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        std::string body = "<p>common page" + std::to_string(i) + " ";
        // Random UTF-8: letters of several scripts.
        for (int w = 0; w < 20; ++w) {
            // The bases are Latin, Cyrillic, Chinese and Greek, and up to 19 is added to them. The
            // highest value is U+4E13, so one to three bytes are enough: U+0430 becomes D0 B0 and
            // U+4E00 becomes E4 B8 80.
            const char32_t base[] = {U'a', U'\u0430', U'\u4e00', U'\u03b1'};
            const char32_t c = base[random() % 4] + static_cast<char32_t>(random() % 20);
            char out[4];
            size_t n = 0;
            if (c < 0x80) {
                out[n++] = static_cast<char>(c);
            } else if (c < 0x800) {
                out[n++] = static_cast<char>(0xC0 | (c >> 6));
                out[n++] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out[n++] = static_cast<char>(0xE0 | (c >> 12));
                out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out[n++] = static_cast<char>(0x80 | (c & 0x3F));
            }
            // The length is passed because out has no terminating zero.
            body.append(out, n);
            if (random() % 3 == 0)
                body += ' ';
        }
        b.Pages.push_back({"/p" + std::to_string(i) + ".html", Html("Page " + std::to_string(i), body)});
    }
    // Both extra pages are about 3 MiB long, three times the PageHtmlBytes set below. The word
    // tailword lies beyond that bound, while nulpageword stands before the zero bytes and must
    // still be found.
    b.Pages.push_back({"/huge.html", Html("Huge", std::string(3 << 20, 'w') + " tailword")});
    b.Pages.push_back({"/nul.html", "<p>nulpageword" + std::string(3 << 20, '\0')});
    TOpened opened(b);
    search::TIndexLimits limits;
    limits.PageHtmlBytes = 1 << 20;
    {
        // Leaving this block destroys the index, perhaps in the middle of its build. The loop also
        // ends when the build has finished, so a very fast build cannot keep it waiting.
        search::TSearchIndex index(*opened.Book, cache.Path(), limits);
        index.Start();
        // Stopped as soon as something is searchable.
        while (index.Find("common").empty() && !index.Progress().Finished)
            std::this_thread::yield();
    }
    // Takes the same folder and the same limits as the stopped index, so it goes on with that
    // file.
    search::TSearchIndex index(*opened.Book, cache.Path(), limits);
    index.Start();
    index.Wait();
    const search::TIndexProgress p = index.Progress();
    EXPECT_TRUE(p.Finished);
    // The total covers the whole book, 3000 numbered pages and the two large ones, and not just
    // those left over by the first build.
    EXPECT_EQ(p.Total, 3002u);
    EXPECT_EQ(Paths(index.Find("nulpageword")), std::vector<std::string>{"/nul.html"});
    // The second argument bounds the number of hits. It is above 3000 so that a page indexed again
    // after the stop would show as an extra hit.
    EXPECT_EQ(index.Find("common", 5000).size(), 3000u); // each page once
    EXPECT_EQ(Paths(index.Find("page2999 ")), std::vector<std::string>{"/p2999.html"});
    // The huge page is read only in part: its title is found, its tail is
    // not, and it says so.
    EXPECT_EQ(Paths(index.Find("huge ")), std::vector<std::string>{"/huge.html"});
    EXPECT_TRUE(index.Find("tailword").empty());
    const auto warnings = index.Warnings();
    // Looks for the one message among all warnings, since other pages may have warnings of their
    // own.
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
        return w.find("/huge.html is indexed in part") != std::string::npos;
    }));
}

TEST_F(SearchIndexTest, BookTextBudgetLeavesTitles) {
    pack::BookSpec b;
    b.BookGuid = "search-budget";
    for (int i = 0; i < 10; ++i)
        b.Pages.push_back(
            {"/p" + std::to_string(i) + ".html",
             Html("Title" + std::to_string(i), "<p>" + std::string(1000, 'x') + " bodyword</p>")});
    TOpened opened(b);
    search::TIndexLimits limits;
    // A body is 1000 + 1 + 8 = 1009 bytes. Three take 3027 of the 3500, and the 473 left do not
    // reach the bodyword of the fourth, so three pages are found by it.
    limits.BookTextBytes = 3500;
    search::TSearchIndex index(*opened.Book, cache.Path(), limits);
    index.Start();
    index.Wait();
    EXPECT_EQ(index.Find("bodyword").size(), 3u);
    // The last page comes long after the budget is spent, yet its title is still indexed.
    EXPECT_EQ(index.Find("title9 ").size(), 1u);
}

} // namespace
