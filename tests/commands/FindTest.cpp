// Find in page on small pages, in the real web view against the real page
// server, on the display that tests/gui/harness.py provides.

#include "browser/Find.h"

#include "browser/Browser.h"
#include "server/HTTPServer.h"
#include "server/PageAddress.h"
#include "tests/support/MemoryPages.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace browser {
namespace {

using testsupport::MemoryPages;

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
            {"/markup.html", "<body><p>Hello\n    <b>wor</b>ld</p><p>foo</p><p>bar</p>"
                             "<script>var hidden = 'needle';</script><div style='display:none'>needle</div>"
                             "<p>tail&nbsp;end</p></body>"},
            {"/other.html", "<body>zz abc zz abc</body>"},
            {"/long.html", "<body><div style='height:5000px'>top</div><p id='far'>faraway</p></body>"},
        },
        "<!DOCTYPE html><html><head><title>t</title></head>", "</html>");
}

bool SpinUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

class Host : public TBrowserDelegate {
public:
    void BrowserDocumentComplete(bool topLevel, const std::string& address) override {
        if (topLevel)
            completed.push_back(address);
    }
    void BrowserHandlerFailed(std::exception_ptr) override { ADD_FAILURE() << "a handler threw"; }
    std::vector<std::string> completed;
};

// The selection as "offset:text", offset counted in the body's text.
constexpr const char* kSelection =
    "(() => { const s = getSelection(); if (!s.rangeCount) return 'none';"
    " const r = s.getRangeAt(0); const pre = document.createRange();"
    " pre.setStart(document.body, 0); pre.setEnd(r.startContainer, r.startOffset);"
    " return pre.toString().length + ':' + r.toString(); })()";

class FindTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pages_ = NewPages();
        server_ = new server::THTTPServer(*pages_);
        server_->Start();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete pages_;
    }

    void SetUp() override {
        browser_ = std::make_unique<TBrowser>(host_);
        window_.set_default_size(500, 400);
        window_.add(browser_->Widget());
        window_.show_all();
    }
    void TearDown() override {
        window_.remove();
        browser_.reset();
    }

    void Load(const std::string& path) {
        const std::string address = server::PageAddress(server_->Port(), path);
        const size_t before = host_.completed.size();
        browser_->Navigate(address);
        ASSERT_TRUE(SpinUntil([&] {
            return host_.completed.size() > before && host_.completed.back() == address;
        })) << path;
        fresh_ = true; // as if the dialog had just been opened
    }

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
        FindRequest r{text, matchCase, wholeWord, down, fresh_};
        fresh_ = false;
        std::optional<FindResult> result;
        bool done = false;
        FindInPage(*browser_, r, [&](std::optional<FindResult> f) {
            result = f;
            done = true;
        });
        EXPECT_TRUE(SpinUntil([&] { return done; }));
        EXPECT_TRUE(result.has_value()) << "the find script ran";
        lastFound_ = result && result->Found;
        lastSearched_ = result && result->Searched;
        return Script(kSelection);
    }

    static MemoryPages* pages_;
    static server::THTTPServer* server_;
    Host host_;
    Gtk::Window window_;
    std::unique_ptr<TBrowser> browser_;
    bool fresh_ = true;
    bool lastFound_ = false;
    bool lastSearched_ = false;
};

MemoryPages* FindTest::pages_ = nullptr;
server::THTTPServer* FindTest::server_ = nullptr;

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
    for (const Case& c : cases) {
        Load(c.page);
        for (size_t i = 0; i < c.selections.size(); ++i)
            EXPECT_EQ(Find(c.text, true, c.matchCase, c.wholeWord), c.selections[i])
                << c.page << " '" << c.text << "' press " << i + 1;
    }
}

TEST_F(FindTest, UpwardFindsWalkBackwards) {
    Load("/up.html");
    EXPECT_EQ(Find("ab", false), "15:ab") << "a fresh upward find takes the last occurrence";
    EXPECT_EQ(Find("ab", false), "9:ab");
    // Down again goes on from the match, and up again from there.
    EXPECT_EQ(Find("ab", true), "15:ab");
    EXPECT_EQ(Find("ab", false), "9:ab");
    EXPECT_EQ(Find("ab", false), "3:ab");
    EXPECT_EQ(Find("ab", false), "3:ab");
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
    EXPECT_TRUE(lastSearched_);
}

TEST_F(FindTest, FramesetPageIsNotSearched) {
    Load("/frames.html");
    EXPECT_EQ(Find("abc"), "none");
    EXPECT_FALSE(lastSearched_);
}

TEST_F(FindTest, RenderedTextIsSearched) {
    Load("/markup.html");
    // White space collapses and inline elements join; blocks do not.
    EXPECT_EQ(Find("hello world"), "0:Hello\n    world");
    EXPECT_TRUE(lastFound_);
    Find("foobar");
    EXPECT_FALSE(lastFound_) << "no match across two paragraphs";
    fresh_ = true;
    Find("needle");
    EXPECT_FALSE(lastFound_) << "scripts and hidden elements hold no text";
    fresh_ = true;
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
    browser_->Navigate(other);
    ASSERT_TRUE(SpinUntil([&] { return host_.completed.back() == other; }));
    EXPECT_EQ(Find("abc"), "3:abc");
    EXPECT_EQ(Find("abc"), "10:abc");
}

TEST_F(FindTest, MatchIsScrolledIntoView) {
    Load("/long.html");
    EXPECT_EQ(Find("faraway"), "3:faraway");
    const std::string visible =
        Script("(() => { const r = document.getElementById('far').getBoundingClientRect();"
               " return r.top >= 0 && r.bottom <= innerHeight; })()");
    EXPECT_EQ(visible, "true");
}

TEST_F(FindTest, MatchIsSelectedWhereTheReaderCannotSelect) {
    browser_->SetViewFlags(ViewNoSelection);
    Load("/first.html");
    EXPECT_EQ(Find("x"), "4:x");
}

} // namespace
} // namespace browser

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "find tests need an X display (run them through tests/gui/harness.py)\n");
        return 1;
    }
    Gtk::Main::init_gtkmm_internals();
    return RUN_ALL_TESTS();
}
