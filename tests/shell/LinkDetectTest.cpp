/*
 * Runs the message text functions over tables of inputs and compares the results with text written
 * out by hand. DetectLinks yields byte ranges with a click target and EmailMatches yields bare
 * ranges; the tests cut those ranges out of the message, so a wrong offset shows up as wrong text.
 * BreakLongParagraphs is compared by its whole output. Some inputs run to a megabyte and more, and
 * the results must stay exact there too.
 */
#include "shell/LinkDetect.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Expected {
    std::string Text;   // the link's text in the message
    std::string Target; // what a click opens
};

struct Case {
    const char* Name;
    std::string Message;
    std::vector<Expected> Links;
};

// Cuts with substr, which counts bytes, as Start and Length must. In the non-ASCII case the text
// before the address is 7 characters but 10 bytes, so the link has to start at 10.
std::vector<Expected> Found(const std::string& message) {
    std::vector<Expected> found;
    for (const shell::TextLink& link : shell::DetectLinks(message))
        found.push_back({message.substr(link.Start, link.Length), link.Target});
    return found;
}

TEST(LinkDetect, MessageTexts) {
    const std::vector<Case> cases = {
        {"web address in a sentence",
         "Visit http://www.example.com/index.html today.",
         {{"http://www.example.com/index.html", "http://www.example.com/index.html"}}},
        {"www without scheme, full stop after it",
         "See www.example.org.",
         {{"www.example.org", "www.example.org"}}},
        {"scheme in capitals, query string",
         "HTTPS://Example.COM/a?b=c&d=e",
         {{"HTTPS://Example.COM/a?b=c&d=e", "HTTPS://Example.COM/a?b=c&d=e"}}},
        {"ftp",
         "Files: ftp://files.example.net/pub/, as usual",
         {{"ftp://files.example.net/pub/", "ftp://files.example.net/pub/"}}},
        {"e-mail address",
         "Write to john.doe@example.com for help",
         {{"john.doe@example.com", "mailto:john.doe@example.com"}}},
        {"web address with a user name goes to the mail program as a whole",
         "Log in at http://reader@example.com/members now",
         {{"http://reader@example.com/members", "mailto:http://reader@example.com/members"}}},
        {"an address already written as mailto keeps its one scheme",
         "mailto:info@example.com",
         {{"mailto:info@example.com", "mailto:info@example.com"}}},
        {"several lines",
         "First: a@example.com\r\nSecond: b_c-d@mail.example.co.uk\nThird: www.example.com\n",
         {{"a@example.com", "mailto:a@example.com"},
          {"b_c-d@mail.example.co.uk", "mailto:b_c-d@mail.example.co.uk"},
          {"www.example.com", "www.example.com"}}},
        {"brackets around and inside",
         "(see http://example.com/wiki/Foo_(bar)) and [www.example.com] <http://example.com/x>",
         {{"http://example.com/wiki/Foo_(bar)", "http://example.com/wiki/Foo_(bar)"},
          {"www.example.com", "www.example.com"},
          {"http://example.com/x", "http://example.com/x"}}},
        {"address and e-mail side by side stay two links",
         "www.example.com sales@example.com",
         {{"www.example.com", "www.example.com"}, {"sales@example.com", "mailto:sales@example.com"}}},
        {"e-mail after a host name joins it into one link",
         "Mail me@www.example.com",
         {{"me@www.example.com", "mailto:me@www.example.com"}}},
        {"after non-ASCII text, offsets count bytes",
         "Caf\xc3\xa9 \xe2\x80\x94 ktos@example.pl",
         {{"ktos@example.pl", "mailto:ktos@example.pl"}}},
        {"the host needs a dot", "user@localhost", {}},
        {"no user part", "@example.com", {}},
        {"a trailing dot is not a part of the host", "a@b.", {}},
        {"the last complete match of a chain", "a@b@c.de", {{"b@c.de", "mailto:b@c.de"}}},
        {"a prefix inside a word", "xhttp://example.com and wwww.example.com", {}},
        {"a prefix with nothing after it", "http:// and www. and mailto:", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<Expected> found = Found(c.Message);
        // Stops on a different count, because the loop below indexes both lists with one i.
        ASSERT_EQ(found.size(), c.Links.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].Text, c.Links[i].Text);
            EXPECT_EQ(found[i].Target, c.Links[i].Target);
        }
    }
}

TEST(LinkDetect, EmailPatternMatches) {
    // The pattern's own reach: greedy host groups, dots in the user part,
    // each search going on after the previous match.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"x@a.b.c.d", {"x@a.b.c.d"}}, {"first.last@sub.example.com.", {"first.last@sub.example.com"}},
        {".-_@-_.-_", {".-_@-_.-_"}}, {"x@y.z.w@q.r", {"x@y.z.w"}},
        {"a@b..c d@e.f", {"d@e.f"}},  {"A1@B2.C3,a@b.c", {"A1@B2.C3", "a@b.c"}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        std::vector<std::string> found;
        for (const shell::TextRange& range : shell::EmailMatches(text))
            found.push_back(text.substr(range.Start, range.Length));
        EXPECT_EQ(found, expected);
    }
}

TEST(LinkDetect, LongHostileMessage) {
    // A book's message is untrusted: a huge text full of candidates must be
    // searched without deep recursion.
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "x@y.z ";
    // A near match of two megabytes: user part, @ and host are there, but nothing follows the dot.
    // It must add no match, so both counts below stay at 100000.
    text += std::string(1 << 20, 'a') + "@" + std::string(1 << 20, 'b') + ".";
    EXPECT_EQ(shell::EmailMatches(text).size(), 100000u);
    EXPECT_EQ(shell::DetectLinks(text).size(), 100000u);

    const std::string longAddress = "http://example.com/" + std::string(1 << 20, '/');
    const std::vector<shell::TextLink> links = shell::DetectLinks(longAddress);
    ASSERT_EQ(links.size(), 1u);
    // The whole address is one link: 19 characters up to the first slash of the path, plus 1048576
    // more slashes.
    EXPECT_EQ(links[0].Length, longAddress.size());
}

TEST(LinkDetect, ClosingBracketsAfterAnAddress) {
    // Each bracket trimmed is weighed against those opened in the address:
    // counted once, not once a bracket.
    const std::string brackets(200000, ')');
    // A closing bracket stays only if its partner was opened in the address, so /( followed by
    // 200000 closing brackets keeps one of them. From [a]]}. the full stop, the brace and the
    // second ] go, leaving [a].
    const struct {
        std::string text;
        std::string link;
    } cases[] = {
        {"(see http://example.com/a_(b))", "http://example.com/a_(b)"},
        {"http://example.com/x" + brackets, "http://example.com/x"},
        {"http://example.com/(" + brackets, "http://example.com/()"},
        {"www.example.com/[a]]}.", "www.example.com/[a]"},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters, or a failure would print 200000 brackets.
        SCOPED_TRACE(c.text.substr(0, 40));
        const std::vector<shell::TextLink> links = shell::DetectLinks(c.text);
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(c.text.substr(links[0].Start, links[0].Length), c.link);
    }
}

TEST(LinkDetect, LongParagraphsBroken) {
    const std::string e = "\xc3\xa9";
    std::string accents;
    for (int i = 0; i < 10; ++i)
        accents += e;
    // The limit of 16 counts bytes. The letter a and seven two-byte accents make 15, and the
    // eighth accent would straddle the limit, so the break comes after 15. Forty x give pieces of
    // 16, 16 and 8.
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"short lines stay", "one\ntwo\n\nthree", "one\ntwo\n\nthree"},
        {"exactly the limit", std::string(16, 'a') + "\n" + std::string(16, 'b'),
         std::string(16, 'a') + "\n" + std::string(16, 'b')},
        {"after the last space near the limit", "aaaaaaaaaaaaa bbbbbbbbbb", "aaaaaaaaaaaaa \nbbbbbbbbbb"},
        {"a space too early is not used", "a bbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
         "a bbbbbbbbbbbbbb\nbbbbbbbbbbbbbbb"},
        {"every piece of a long paragraph", std::string(40, 'x') + "\nend",
         std::string(16, 'x') + "\n" + std::string(16, 'x') + "\n" + std::string(8, 'x') + "\nend"},
        {"never inside a character", "a" + accents, "a" + accents.substr(0, 14) + "\n" + accents.substr(14)},
        {"an address is not cut", "abcdefghijklm http://e.com/y", "abcdefghijklm \nhttp://e.com/y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A break only inserts a newline: the space before it stays at the end of its line, so no
        // byte of the text is lost.
        EXPECT_EQ(shell::BreakLongParagraphs(c.text, 16), c.expected);
    }
}

} // namespace
