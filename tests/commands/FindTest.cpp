// Find in page on small pages and on the sample book's two panes, in the
// real web view against the real page server, on the display that
// tests/gui/harness.py provides.

#include "browser/Find.h"

#include "browser/Browser.h"
#include "server/HTTPServer.h"
#include "server/PageAddress.h"
#include "tests/support/MemoryPages.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace browser {
namespace {

using testsupport::MemoryPages;

// Test expectations are character offsets into these short texts, so one added letter moves them:
// in "abc x abc" the matches start at 0 and 6, and "x" at 4. Frame sources are relative names,
// which resolve to other entries of the same map. The caller owns the result.
MemoryPages* NewPages() {
    return new MemoryPages(
        {
            {"/first.html", "<body>abc x abc</body>"},
            {"/overlap.html", "<body>aaaa</body>"},
            {"/words.html", "<body>cat concat cat.</body>"},
            {"/case.html", "<body>Word word WORD</body>"},
            {"/up.html", "<body>x1 ab x2 ab x3 ab</body>"},
            {"/frames.html",
             "<frameset cols='50%,50%'><frame src='first.html'><frame src='words.html'></frameset>"},
            // An inline frame's text comes where it stands; a hidden one has none.
            {"/inline.html", "<body>one abc <iframe src='other.html'></iframe> two abc"
                             "<iframe src='first.html' style='display:none'></iframe></body>"},
            {"/nested.html",
             "<frameset rows='50%,50%'><frame src='inline.html'><frame src='first.html'></frameset>"},
            {"/markup.html", "<body><p>Hello\n    <b>wor</b>ld</p><p>foo</p><p>bar</p>"
                             "<script>var hidden = 'needle';</script><div style='display:none'>needle</div>"
                             "<p>tail&nbsp;end</p></body>"},
            {"/other.html", "<body>zz abc zz abc</body>"},
            {"/long.html", "<body><div style='height:5000px'>top</div><p id='far'>faraway</p></body>"},
        },
        "<!DOCTYPE html><html><head><title>t</title></head>", "</html>");
}

// The sample book's pages as they are in the tree.
MemoryPages* GuidePages() {
    // Keys carry a leading slash, as the request paths do. Reading in binary keeps the bytes as
    // they stand on disk. A file that can't be opened leaves an empty string under its name, so
    // trouble here shows up later as a find with no matches.
    std::map<std::string, std::string> pages;
    for (const char* name : {"frames.html", "contents.html", "reading.html", "index.html", "style.css"}) {
        std::ifstream in(std::string(FOLIOQUAY_GUIDE_DIR) + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        pages[std::string("/") + name] = text.str();
    }
    return new MemoryPages(std::move(pages));
}

// Runs the GLib main loop on the calling thread until the condition holds, since page loads and
// script replies arrive as callbacks from that loop. The condition is tested first, so one that
// already holds returns at once without running any events. Returns false when the time limit
// passes.
bool SpinUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // FALSE means don't block: a blocking iteration with no event due would never get back to
        // the time check above. The short sleep after it keeps the loop from using a whole
        // processor.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

// Collects what the browser reports, for Load to wait on; an exception thrown in a handler becomes
// a test failure.
class Host : public TBrowserDelegate {
public:
    void BrowserDocumentComplete(bool topLevel, const std::string& address) override {
        // Frames complete as documents of their own and are left out, so a frameset page is
        // recorded under its own address and not under that of a pane.
        if (topLevel)
            completed.push_back(address);
    }
    void BrowserHandlerFailed(std::exception_ptr) override { ADD_FAILURE() << "a handler threw"; }
    std::vector<std::string> completed;
};

// The selection as "offset:text", offset counted in the body's text; in a
// frame's document, after the frame's page: "/first.html 6:abc".
constexpr const char* kSelection =
    "(() => { const docs = [];"
    " const walk = (d) => { if (!d) return; docs.push(d);"
    "   for (const f of d.querySelectorAll('frame, iframe')) walk(f.contentDocument); };"
    " walk(document);"
    " for (const d of docs) { const s = d.defaultView.getSelection();"
    "   if (!s.rangeCount || s.isCollapsed) continue;"
    "   const r = s.getRangeAt(0); const pre = d.createRange();"
    "   pre.setStart(d.body, 0); pre.setEnd(r.startContainer, r.startOffset);"
    "   return (d === document ? '' : d.location.pathname + ' ') + pre.toString().length + ':' + "
    "r.toString(); }"
    " return 'none'; })()";

// How many matches each document marks, in document order: "2 4".
constexpr const char* kMarks =
    "(() => { const out = [];"
    " const walk = (d) => { if (!d) return;"
    "   if (d.body && d.body.tagName === 'BODY') { const h = "
    "d.defaultView.CSS.highlights.get('folioquay-find-all');"
    "     out.push(h ? h.size : 0); }"
    "   for (const f of d.querySelectorAll('frame, iframe')) walk(f.contentDocument); };"
    " walk(document); return out.join(' '); })()";

// The two servers are started once and shared by all the tests, while each test gets its own
// window and browser. A test calls Load, then Find once per press, and compares the selection that
// comes back; the last* fields keep the rest of the result.
class FindTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pages_ = NewPages();
        server_ = new server::THTTPServer(*pages_);
        server_->Start();
        guidePages_ = GuidePages();
        guideServer_ = new server::THTTPServer(*guidePages_);
        guideServer_->Start();
    }
    static void TearDownTestSuite() {
        // Each server was built on its pages object, so it goes before the pages do.
        delete guideServer_;
        delete guidePages_;
        delete server_;
        delete pages_;
    }

    // The view is shown in a real window of fixed size because the tests depend on layout: what is
    // displayed, and what is scrolled into view.
    void SetUp() override {
        browser_ = std::make_unique<TBrowser>(host_);
        window_.set_default_size(500, 400);
        window_.add(browser_->Widget());
        window_.show_all();
    }
    void TearDown() override {
        // The widget belongs to the browser, so it leaves the window before the browser is
        // destroyed.
        window_.remove();
        browser_.reset();
    }

    // Waits for a new completion of this very address. Because of the ASSERT, a timeout fails the
    // test but returns only from Load, not from the test that called it.
    void Load(const std::string& path, server::THTTPServer* server = server_) {
        const std::string address = server::PageAddress(server->Port(), path);
        // The same address is often loaded twice in a row, so the address alone would match the
        // earlier load; the count must have grown too.
        const size_t before = host_.completed.size();
        browser_->Navigate(address);
        ASSERT_TRUE(SpinUntil([&] {
            return host_.completed.size() > before && host_.completed.back() == address;
        })) << path;
        fresh_ = true; // as if the dialog had just been opened
    }

    // Turns the asynchronous call into a plain one by running the main loop until the callback has
    // stored its result. A script that gives no result comes back as "<failed>", which no
    // expectation matches.
    std::string Script(const std::string& script) {
        std::optional<std::string> result;
        bool done = false;
        browser_->RunScript(script, [&](std::optional<std::string> r) {
            result = std::move(r);
            done = true;
        });
        EXPECT_TRUE(SpinUntil([&] { return done; }));
        return result.value_or("<failed>");
    }

    // One press of Find Next; the selection after it.
    std::string Find(const std::string& text, bool down = true, bool matchCase = false,
                     bool wholeWord = false) {
        // The fields go by position, and their order differs from this function's parameters: down
        // comes after the two match options here.
        FindRequest r{text, matchCase, wholeWord, down, fresh_};
        // Only the first press after a load is fresh; later ones go on from the match before. A
        // test sets the flag again to start over.
        fresh_ = false;
        std::optional<FindResult> result;
        bool done = false;
        FindInPage(*browser_, r, [&](std::optional<FindResult> f) {
            result = f;
            done = true;
        });
        EXPECT_TRUE(SpinUntil([&] { return done; }));
        EXPECT_TRUE(result.has_value()) << "the find script ran";
        // A missing result counts as neither found nor searched, and its count reads "-", so the
        // checks after it fail rather than read an empty optional.
        lastFound_ = result && result->Found;
        lastSearched_ = result && result->Searched;
        lastCount_ = result ? std::to_string(result->Index) + " of " + std::to_string(result->Count) : "-";
        return Script(kSelection);
    }

    static MemoryPages* pages_;
    static server::THTTPServer* server_;
    static MemoryPages* guidePages_;
    static server::THTTPServer* guideServer_;
    Host host_;
    Gtk::Window window_;
    std::unique_ptr<TBrowser> browser_;
    // Set by Load and by tests that imitate reopening the dialog, cleared by each Find.
    bool fresh_ = true;
    bool lastFound_ = false;
    bool lastSearched_ = false;
    std::string lastCount_; // "N of M" of the last find
};

MemoryPages* FindTest::pages_ = nullptr;
server::THTTPServer* FindTest::server_ = nullptr;
MemoryPages* FindTest::guidePages_ = nullptr;
server::THTTPServer* FindTest::guideServer_ = nullptr;

TEST_F(FindTest, DownwardFindsWalkThroughTheMatches) {
    struct Case {
        const char* page;
        const char* text;
        bool matchCase, wholeWord;
        std::vector<std::string> selections; // after each press
    } cases[] = {
        // The first find starts at the body's very first character.
        {"/first.html", "abc", false, false, {"0:abc", "6:abc", "6:abc"}},
        // Each find starts one character after the last match began.
        {"/overlap.html", "aa", false, false, {"0:aa", "1:aa", "2:aa", "2:aa"}},
        {"/words.html", "cat", false, true, {"0:cat", "11:cat", "11:cat"}},
        {"/words.html", "cat", false, false, {"0:cat", "7:cat", "11:cat"}},
        {"/case.html", "word", true, false, {"5:word", "5:word"}},
        {"/case.html", "word", false, false, {"0:Word", "5:word", "10:WORD"}},
        {"/case.html", "WORD", false, true, {"0:Word", "5:word", "10:WORD"}},
    };
    // The last expected entry is often a repeat: there is no wrapping, so a press past the last
    // match leaves the selection. In "aaaa" the fourth press looks from 3 on, finds no "aa" and
    // stays at 2. In the whole-word case the match at 7 is skipped, being inside "concat", while
    // the one at 11 counts because a full stop ends the word.
    for (const Case& c : cases) {
        Load(c.page);
        for (size_t i = 0; i < c.selections.size(); ++i)
            EXPECT_EQ(Find(c.text, true, c.matchCase, c.wholeWord), c.selections[i])
                << c.page << " '" << c.text << "' press " << i + 1;
    }
}

TEST_F(FindTest, UpwardFindsWalkBackwards) {
    // "ab" stands at 3, 9 and 15 on this page.
    Load("/up.html");
    EXPECT_EQ(Find("ab", false), "15:ab") << "a fresh upward find takes the last occurrence";
    EXPECT_EQ(Find("ab", false), "9:ab");
    // Down again goes on from the match, and up again from there.
    EXPECT_EQ(Find("ab", true), "15:ab");
    EXPECT_EQ(Find("ab", false), "9:ab");
    EXPECT_EQ(Find("ab", false), "3:ab");
    EXPECT_EQ(Find("ab", false), "3:ab");
    // The selection alone can't tell a match at 3 from no further match, so the flag is checked as
    // well.
    EXPECT_FALSE(lastFound_);
    Load("/overlap.html");
    EXPECT_EQ(Find("aa", false), "2:aa");
    EXPECT_EQ(Find("aa", false), "1:aa");
    EXPECT_EQ(Find("aa", false), "0:aa");
}

TEST_F(FindTest, NoMatchLeavesTheSelection) {
    Load("/first.html");
    EXPECT_EQ(Find("x"), "4:x");
    EXPECT_EQ(Find("nowhere"), "4:x");
    EXPECT_FALSE(lastFound_);
    // Searched without a match differs from not searched at all; both would leave Found false.
    EXPECT_TRUE(lastSearched_);
}

TEST_F(FindTest, FramesAreSearchedInDocumentOrderAndCounted) {
    struct Case {
        const char* page;
        const char* text;
        bool down;
        std::vector<std::string> presses; // "selection | N of M" after each
    } cases[] = {
        {"/frames.html",
         "c",
         true,
         {"/first.html 2:c | 1 of 6", "/first.html 8:c | 2 of 6", "/words.html 0:c | 3 of 6",
          "/words.html 4:c | 4 of 6", "/words.html 7:c | 5 of 6", "/words.html 11:c | 6 of 6",
          "/words.html 11:c | 0 of 6"}},
        {"/frames.html",
         "c",
         false,
         {"/words.html 11:c | 6 of 6", "/words.html 7:c | 5 of 6", "/words.html 4:c | 4 of 6",
          "/words.html 0:c | 3 of 6", "/first.html 8:c | 2 of 6"}},
        {"/frames.html", "zebra", true, {"none | 0 of 0"}},
        // The inline frame's matches come between the text before and after
        // it; the hidden frame counts for nothing.
        {"/inline.html",
         "abc",
         true,
         {"4:abc | 1 of 4", "/other.html 3:abc | 2 of 4", "/other.html 10:abc | 3 of 4", "13:abc | 4 of 4",
          "13:abc | 0 of 4"}},
        {"/nested.html",
         "abc",
         true,
         {"/inline.html 4:abc | 1 of 6", "/other.html 3:abc | 2 of 6", "/other.html 10:abc | 3 of 6",
          "/inline.html 13:abc | 4 of 6", "/first.html 0:abc | 5 of 6", "/first.html 6:abc | 6 of 6"}},
    };
    // The index drops to 0 when a press finds nothing more, while the total stays, as in "0 of 6".
    // Offsets count the text of one document only: in the inline page the second "abc" is at 13
    // whatever the frame before it holds. Were the hidden frame searched, its two matches would
    // make that total 6 instead of 4.
    for (const Case& c : cases) {
        Load(c.page);
        for (size_t i = 0; i < c.presses.size(); ++i) {
            const std::string selection = Find(c.text, c.down);
            EXPECT_EQ(selection + " | " + lastCount_, c.presses[i])
                << c.page << " '" << c.text << "' press " << i + 1;
            EXPECT_TRUE(lastSearched_) << "a frame page is searched";
        }
    }
}

TEST_F(FindTest, EveryMatchIsMarkedUntilTheMarksAreCleared) {
    // "c" occurs twice in the first pane and four times in the second. The current match is left
    // out of the counted highlight, which gives "1 4". The frameset document has no BODY and so
    // adds no number.
    Load("/frames.html");
    Find("c");
    // The current match has a mark of its own.
    EXPECT_EQ(Script(kMarks), "1 4");
    // This press isn't fresh: it goes on from the "c" at 2, so it lands on the "abc" at 6 and not
    // the one at 0. That is the selection expected further down.
    Find("abc");
    EXPECT_EQ(Script(kMarks), "1 0") << "the next search marks its own matches";
    ClearFindMarks(*browser_);
    EXPECT_EQ(Script(kMarks), "0 0");
    EXPECT_EQ(Script(kSelection), "/first.html 6:abc") << "the selection stays";
    Load("/inline.html");
    Find("abc");
    EXPECT_EQ(Script(kMarks), "1 2 0") << "the hidden frame has none";
}

// The sample book's two panes: the words on screen in either of them (the
// right pane's own heading is hidden inside the two-pane view).
TEST_F(FindTest, SampleFramesFindWhatIsOnScreen) {
    struct Case {
        const char* text;
        std::vector<std::string> matches; // the frame of each match, in order
    } cases[] = {
        {"toolbar", {"/reading.html", "/reading.html", "/reading.html"}},
        {"Welcome", {"/contents.html", "/reading.html"}},
        {"Reader", {"/contents.html", "/reading.html"}},
    };
    for (const Case& c : cases) {
        Load("/frames.html", guideServer_);
        const std::string of = " of " + std::to_string(c.matches.size());
        for (size_t i = 0; i < c.matches.size(); ++i) {
            const std::string selection = Find(c.text);
            // Only the page name before the first space is compared, not the offset, so the
            // expectations don't depend on where in a pane the word stands.
            EXPECT_EQ(selection.substr(0, selection.find(' ')) + " " + lastCount_,
                      c.matches[i] + " " + std::to_string(i + 1) + of)
                << c.text << " press " << i + 1;
        }
        // One press more than there are matches, to see the search stop at the end.
        Find(c.text);
        EXPECT_FALSE(lastFound_) << c.text << ": the last match was the last";
        EXPECT_TRUE(lastSearched_) << "a frame page says when it found nothing";
    }
}

TEST_F(FindTest, RenderedTextIsSearched) {
    // The selection is read back as the document's raw text, so the line break and spaces stay in
    // the expected string although the search text has a single space.
    Load("/markup.html");
    // White space collapses and inline elements join; blocks do not.
    EXPECT_EQ(Find("hello world"), "0:Hello\n    world");
    EXPECT_TRUE(lastFound_);
    Find("foobar");
    EXPECT_FALSE(lastFound_) << "no match across two paragraphs";
    // Starting over makes the whole page the range, so a miss can't come from the word lying
    // before an earlier match.
    fresh_ = true;
    Find("needle");
    EXPECT_FALSE(lastFound_) << "scripts and hidden elements hold no text";
    fresh_ = true;
    // The offset isn't spelled out because it also counts the script and the hidden element, whose
    // text the search itself passes over.
    EXPECT_NE(Find("tail end").find(":tail"), std::string::npos) << "a no-break space is a space";
}

TEST_F(FindTest, RangeIsFreshAfterReopeningAndOnANewPage) {
    Load("/first.html");
    EXPECT_EQ(Find("abc"), "0:abc");
    EXPECT_EQ(Find("abc"), "6:abc");
    fresh_ = true; // the dialog closed and opened again
    EXPECT_EQ(Find("abc"), "0:abc");
    EXPECT_EQ(Find("abc"), "6:abc");
    // Another page with the dialog still open: its own text, from its start.
    const std::string other = server::PageAddress(server_->Port(), "/other.html");
    // Navigates directly and not through Load, which would set the fresh flag and hide what is
    // tested. Had the old position after 6 been kept, the first find would give 10 and not 3.
    browser_->Navigate(other);
    ASSERT_TRUE(SpinUntil([&] { return host_.completed.back() == other; }));
    EXPECT_EQ(Find("abc"), "3:abc");
    EXPECT_EQ(Find("abc"), "10:abc");
}

TEST_F(FindTest, MatchIsScrolledIntoView) {
    Load("/long.html");
    // The offset is 3 because only "top" comes before it, yet the word lies below a block 5000
    // pixels high, far outside a window 400 high.
    EXPECT_EQ(Find("faraway"), "3:faraway");
    const std::string visible =
        Script("(() => { const r = document.getElementById('far').getBoundingClientRect();"
               " return r.top >= 0 && r.bottom <= innerHeight; })()");
    EXPECT_EQ(visible, "true");
}

TEST_F(FindTest, MatchIsSelectedWhereTheReaderCannotSelect) {
    // The flag is set before the page loads, and needs no undoing since the next test has a
    // browser of its own.
    browser_->SetViewFlags(ViewNoSelection);
    Load("/first.html");
    EXPECT_EQ(Find("x"), "4:x");
}

} // namespace
} // namespace browser

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Reports a missing display by its return value, where gtk_init would end the program itself,
    // so the message below can say how to run the tests.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "find tests need an X display (run them through tests/gui/harness.py)\n");
        return 1;
    }
    // GTK was started through its C interface, so gtkmm's own type tables must be set up here
    // before a test creates its Gtk::Window.
    Gtk::Main::init_gtkmm_internals();
    return RUN_ALL_TESTS();
}
