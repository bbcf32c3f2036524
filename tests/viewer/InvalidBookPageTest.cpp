/*
 * Checks the HTML page shown in place of a book that cannot be opened. FillInvalidBookPage is
 * tried with small templates, then InvalidBookPage with the built-in one, whose wording and
 * markers must agree with it.
 */
#include "viewer/InvalidBookPage.h"

#include <gtest/gtest.h>

namespace viewer {
namespace {

// The template is filled in one pass, so text put in for one marker is not searched for the next.
TEST(InvalidBookPage, FillsEachMarkerWithEscapedText) {
    struct Case {
        const char* name;
        const char* pageTemplate;
        const char* file;
        const char* reason;
        const char* expected;
    };
    const Case cases[] = {
        {"plain texts", "<p>@FILE@</p><p>@REASON@</p>", "/books/a.book", "cut short",
         "<p>/books/a.book</p><p>cut short</p>"},
        {"markup in a file name stays text", "@FILE@", "<script>alert('x')</script>&\".book", "",
         "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;.book"},
        {"a marker inside a filled text is not replaced", "@FILE@|@REASON@", "@REASON@", "r", "@REASON@|r"},
        {"a marker used twice", "@FILE@ @FILE@", "f", "", "f f"},
        {"unknown markers and lone signs stay", "@ @X@ @FILE", "f", "", "@ @X@ @FILE"},
        {"bytes that are not UTF-8 are mended", "@FILE@", "caf\xe9.book", "", "caf\xef\xbf\xbd.book"},
    };
    // The fixed "H" and "T" are the heading and the hint, which no template in the table uses.
    for (const Case& c : cases)
        EXPECT_EQ(FillInvalidBookPage(c.pageTemplate, "H", c.file, c.reason, "T"), c.expected) << c.name;
    // Covers the two remaining markers, which are escaped like the others.
    EXPECT_EQ(FillInvalidBookPage("@HEADING@/@HINT@", "a<b", "", "", "c&d"), "a&lt;b/c&amp;d");
}

TEST(InvalidBookPage, BuiltInPageNamesTheFileAndTheFault) {
    const std::string page = InvalidBookPage("/tmp/x <1>.book", "directory runs past the end (at byte 40)");
    EXPECT_NE(page.find("/tmp/x &lt;1&gt;.book"), std::string::npos) << page;
    EXPECT_NE(page.find("directory runs past the end (at byte 40)"), std::string::npos) << page;
    EXPECT_NE(page.find("This file cannot be opened as a book."), std::string::npos) << page;
    // Neither argument holds an "@", so one found here can only come from the template.
    EXPECT_EQ(page.find('@'), std::string::npos) << "every marker is filled: " << page;
    // No title of its own: the window's caption stays the reader's.
    EXPECT_EQ(page.find("<title>"), std::string::npos);
}

} // namespace
} // namespace viewer
