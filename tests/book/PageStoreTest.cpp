// The page store: lookup by path with letter case ignored, inflation, and the
// answer for pages that are missing or damaged.
#include "BookFixture.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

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
    ASSERT_TRUE(b->IsLoaded);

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
        EXPECT_EQ(b->ExtractPage(c.path, dest), c.found);
        EXPECT_EQ(dest, c.bytes);
    }
    std::string withNul;
    EXPECT_FALSE(b->ExtractPage(std::string_view("/index.html\0x", 13), withNul));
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
    ASSERT_TRUE(b->IsLoaded) << b->LoadError();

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
        EXPECT_EQ(b->ExtractPage(c.path, dest), c.ok);
        if (c.ok) {
            EXPECT_EQ(dest, c.bytes);
        }
    }
    // A damaged page does not disturb the next request.
    std::string again;
    EXPECT_TRUE(b->ExtractPage("/good.htm", again));
    EXPECT_EQ(again.size(), big.size());
}

TEST(PageStore, InflatedSizeIsCapped) {
    // 300 MiB of zeros deflate to about 300 KB: a page past the cap is damaged.
    const std::string z = pack::Deflate(std::string(300u << 20, '\0'), 1);
    pack::BookSpec bookSpec = SmallBook();
    bookSpec.Pages = {{"/bomb.htm", pack::Payload::Raw(z)}};
    auto b = Load(bookSpec);
    std::string dest;
    EXPECT_FALSE(b->ExtractPage("/bomb.htm", dest));
    EXPECT_LE(dest.size(), book::kMaxPageBytes + 1);
}

TEST(PageStore, ManyEntriesFindTheFirstOfEachName) {
    pack::BookSpec bookSpec;
    for (int i = 0; i < 5000; ++i)
        bookSpec.Pages.push_back({"/p/" + std::to_string(i) + ".htm", std::to_string(i)});
    bookSpec.Pages.push_back({"/P/17.HTM", "second of its name"});
    auto b = Load(bookSpec);
    ASSERT_TRUE(b->IsLoaded);
    for (int i : {0, 17, 4999}) {
        std::string dest;
        ASSERT_TRUE(b->ExtractPage("/P/" + std::to_string(i) + ".HTM", dest));
        EXPECT_EQ(dest, std::to_string(i));
    }
    EXPECT_EQ(b->FindEntry("/p/5000.htm"), -1);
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

// The reader's own accessor: the first argument names the book; without one
// the program reads the container appended to its own executable.
TEST(PageStore, GetBookReadsTheCommandLine) {
    pack::BookSpec bookSpec = SmallBook();
    bookSpec.Title = "Appended";
    const std::string exe = std::filesystem::temp_directory_path() / "book-probe-with-container";
    {
        std::ofstream out(exe, std::ios::binary);
        out << pack::BuildContainer(bookSpec, ReadFile(BOOK_PROBE_PATH));
    }
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    EXPECT_EQ(RunCommand(exe), "loaded=1 same=1 title=Appended pages=3\n");

    bookSpec.Title = "Separate";
    booktest::TempBook separate(pack::BuildContainer(bookSpec));
    EXPECT_EQ(RunCommand(std::string(BOOK_PROBE_PATH) + " " + separate.Path() + " ignored"),
              "loaded=1 same=1 title=Separate pages=3\n");
    EXPECT_EQ(RunCommand(BOOK_PROBE_PATH), "loaded=0 same=1 title= pages=0\n");
    EXPECT_EQ(RunCommand(std::string(BOOK_PROBE_PATH) + " /nonexistent 2>&1; echo status=$?"),
              "Cannot open file \"/nonexistent\": No such file or directory\nstatus=1\n");
    std::filesystem::remove(exe);
}

} // namespace
