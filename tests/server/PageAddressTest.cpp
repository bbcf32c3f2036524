// Page addresses and the two decodings a request target goes through before
// the page lookup.
#include "server/PageAddress.h"

#include <gtest/gtest.h>

namespace {

using server::AddressPrefix;
using server::DecodeRequestTarget;
using server::DecodeUrlPath;
using server::PageAddress;
using server::PagePathFromAddress;

TEST(PageAddress, AddressesAndBack) {
    EXPECT_EQ(PageAddress(8080, "/index.htm"), "http://127.0.0.1:8080/index.htm");
    // Nothing is escaped on the way to the browser.
    EXPECT_EQ(PageAddress(8080, "/dir/my page.htm"), "http://127.0.0.1:8080/dir/my page.htm");
    // The byte E9 alone is not UTF-8, and it too passes through unchanged.
    EXPECT_EQ(PageAddress(1024, "/50%+#?\xE9.htm"), "http://127.0.0.1:1024/50%+#?\xE9.htm");
    EXPECT_EQ(AddressPrefix(1024).size(), 21u);
    EXPECT_EQ(AddressPrefix(9999).size(), 21u);
    EXPECT_EQ(AddressPrefix(10000).size(), 22u);
    EXPECT_EQ(AddressPrefix(31023).size(), 22u);

    // The port matters only for the length to cut off. With 21 characters gone, the foreign
    // address loses everything up to the "s" of "some". A query or fragment stays on the path.
    const struct {
        int port;
        const char* address;
        const char* path;
    } cases[] = {
        {8080, "http://127.0.0.1:8080/dir/page.htm#top", "/dir/page.htm#top"},
        {8080, "http://127.0.0.1:8080/a%20b.htm?x=1", "/a%20b.htm?x=1"},
        {31023, "http://127.0.0.1:31023/index.html", "/index.html"},
        {1024, "http://127.0.0.1:1024/index.html", "/index.html"},
        {8080, "about:blank", ""},           // 11 characters, fewer than the prefix
        {8080, "http://127.0.0.1:8080", ""}, // exactly the prefix
        {8080, "http://127.0.0.1:8080/", "/"},
        {8080, "https://example.org/some/page.html", "ome/page.html"}, // not checked: cut blindly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(PagePathFromAddress(c.port, c.address), c.path);
    }
    // Round trips for both lengths of the prefix.
    for (int port : {1024, 9999, 10000, 31023})
        for (const char* path : {"/index.html", "/dir/my page.htm", "/", "/50%.htm"})
            EXPECT_EQ(PagePathFromAddress(port, PageAddress(port, path)), path);
}

TEST(PageAddress, SecondDecoding) {
    using namespace std::string_literals;
    // Positions count from 1 and point at the "%": in "/50%.htm" it is the fourth character. "%%"
    // is used up as a pair and gives one "%", so "/a%%%41" reads as "%%" and then "%41". A "%"
    // with fewer than two characters after it has a message of its own, apart from the one for
    // characters that are not hex digits.
    const struct {
        std::string text;
        bool ok;
        std::string result; // the decoded text, or the failure's message
    } cases[] = {
        {"/index.html", true, "/index.html"},
        {"/a+b.htm", true, "/a b.htm"},
        {"/a%41.htm", true, "/aA.htm"},
        {"/a%4a%4A", true, "/aJJ"},
        {"/50%%.htm", true, "/50%.htm"},
        {"/a%%%41", true, "/a%A"},
        {"%%", true, "%"},
        {"/a%00b", true, "/a\0b"s},
        {"/a\xE9%E9", true, "/a\xE9\xE9"},
        {"", true, ""},
        {"/ok\0%zz"s, true, "/ok"}, // a zero byte ends the text
        {"/50%.htm", false, "Invalid URL encoded character (%.h) at position 4"},
        {"/a%zz", false, "Invalid URL encoded character (%zz) at position 3"},
        {"%g0", false, "Invalid URL encoded character (%g0) at position 1"},
        {"/a%4", false, "Error decoding URL style (%XX) encoded string at position 3"},
        {"/a%", false, "Error decoding URL style (%XX) encoded string at position 3"},
        {"%", false, "Error decoding URL style (%XX) encoded string at position 1"},
        {"/%41%", false, "Error decoding URL style (%XX) encoded string at position 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        std::optional<std::string> out = DecodeUrlPath(c.text, error);
        EXPECT_EQ(out.has_value(), c.ok);
        // value_or keeps a decoding that failed against expectation from throwing here; the row is
        // reported and the table goes on.
        EXPECT_EQ(c.ok ? out.value_or("") : error, c.result);
    }
}

TEST(PageAddress, FirstDecoding) {
    // This decoding has no failure result, and it cuts the query before it looks at escapes:
    // "/a%2?b%zz" becomes "/a%2", whose unfinished escape then drops out. In "%%41" the first "%"
    // takes "%4" with it, which leaves "1".
    const struct {
        std::string_view target;
        const char* path;
    } cases[] = {
        {"/page.htm?x=1", "/page.htm"},
        {"/page.htm?", "/page.htm"},
        {"/a%3Fb.htm?q", "/a?b.htm"}, // an escaped "?" is no query
        {"/a+b.htm", "/a b.htm"},
        {"/a%2Bb.htm", "/a+b.htm"},
        {"/dir/a%20b.htm", "/dir/a b.htm"},
        {"/a%41%62", "/aAb"},
        {"/%C3%A9", "/\xC3\xA9"},
        {"/%ff%FF", "/\xFF\xFF"},
        {"/50%2525.htm", "/50%25.htm"},
        {"/a%25%25.htm", "/a%%.htm"},
        // Malformed escapes and %00 drop out with the two characters after "%".
        {"/a%zzb", "/ab"},
        {"/a%00b", "/ab"},
        {"/a%4", "/a"},
        {"/a%", "/a"},
        {"%%41", "1"},
        {"/a%2?b%zz", "/a"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target));
        EXPECT_EQ(DecodeRequestTarget(c.target), c.path);
        // The other overload works in a writable, zero-terminated buffer and returns the new
        // length. The text can't outgrow the buffer, since an escape's three characters become one
        // byte or none. Both overloads must agree on every row.
        std::string inPlace(c.target);
        const size_t length = DecodeRequestTarget(inPlace.data());
        EXPECT_EQ(std::string(inPlace.c_str(), length), c.path);
    }
}

// The last lookup's name: the target decoded once, each "%" that starts no
// escape of a byte kept as it stands.
TEST(PageAddress, MalformedEscapesKept) {
    using namespace std::string_literals;
    // A "%" that starts no escape is kept alone, and reading goes on with the very next character:
    // in "/%%41" the first "%" stays and "%41" still becomes "A". The query is cut here as well,
    // and "+" is kept, unlike in the other two decodings.
    const struct {
        std::string target;
        std::string path;
    } cases[] = {
        {"/100%.html", "/100%.html"},
        {"/100%.html?q=%zz", "/100%.html"},
        {"/a%zzb", "/a%zzb"},
        {"/a%41%", "/aA%"},
        {"/a%4", "/a%4"},
        {"/%%41", "/%A"},
        {"/a%2Bb+c", "/a+b+c"},
        {"/50%2525.htm", "/50%25.htm"},
        {"/a%00b", "/a%00b"}, // never a zero byte
        {"/%C3%A9%", "/\xC3\xA9%"},
        {"/ok\0%zz"s, "/ok"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Filled beforehand, so that a decoder which appended to the old text, or left it in place
        // for an empty target, would fail.
        std::string out = "old content";
        server::DecodeTargetKeepingMalformed(c.target, out);
        EXPECT_EQ(out, c.path);
    }
}

// What reaches the page lookup from a target, through both decodings.
TEST(PageAddress, BothDecodings) {
    // A literal "%" must be escaped twice to survive: "/50%2525.htm" becomes "/50%25.htm" and then
    // "/50%.htm". Escaped once, it is bare by the second decoding, which fails on "%.h". An
    // escaped "+" turns into "+" first and a space second. Bad escapes in a query do no harm, as
    // the first decoding has already cut it off.
    const struct {
        const char* target;
        const char* path; // null: the second decoding fails with the message
        const char* message;
    } cases[] = {
        {"/dir/a%20b.htm", "/dir/a b.htm", nullptr},
        {"/dir/a b.htm", "/dir/a b.htm", nullptr},
        {"/a+b.htm", "/a b.htm", nullptr},
        {"/a%2Bb.htm", "/a b.htm", nullptr},
        {"/a%41.htm", "/aA.htm", nullptr},
        {"/50%2525.htm", "/50%.htm", nullptr},
        {"/a%25%25.htm", "/a%.htm", nullptr},
        {"/page.htm?x=%zz", "/page.htm", nullptr},
        {"/50%25.htm", nullptr, "Invalid URL encoded character (%.h) at position 4"},
        {"/a%25zz", nullptr, "Invalid URL encoded character (%zz) at position 3"},
        {"/a%25", nullptr, "Error decoding URL style (%XX) encoded string at position 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::string error;
        // The order counts: the first decoding's result is the second one's input, and only the
        // second can fail.
        std::optional<std::string> path = DecodeUrlPath(DecodeRequestTarget(c.target), error);
        if (c.path != nullptr) {
            EXPECT_EQ(path, c.path);
        } else {
            // A failure shows in both ways: no path is returned, and the message is in error.
            EXPECT_FALSE(path.has_value());
            EXPECT_EQ(error, c.message);
        }
    }
}

} // namespace
