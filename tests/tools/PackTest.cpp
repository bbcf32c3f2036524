// The container writer's own promises: where each field lands, which
// conditional fields it writes, how payloads are stored, that the streaming
// writer gives the same bytes, and that the picture makers make real files.
#include "tools/pack/Pack.h"

#include "book/Book.h"
#include "platform/Image.h"
#include "tests/support/Pictures.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <unistd.h>
#include <zlib.h>

namespace {

// Binary mode keeps every byte as stored. A path that cannot be opened gives an empty string, so
// the comparison in the calling test fails instead of this helper throwing.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// mkstemp both picks the name and creates the file, so the path returned already names an empty
// file. Writers in these tests therefore write over an existing file, and each test removes the
// path when it is done.
std::string TempPath() {
    // The name is a local array, not a pointer to a literal, because mkstemp writes the chosen
    // letters over the six X characters in place.
    char name[] = "/tmp/pack-test-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0)
        close(fd);
    return name;
}

// The buffer holds 65536 bytes, so this suits only the short texts of these tests. uncompress
// takes the capacity in size and leaves the true length there, to which the result is cut. An
// empty input is not a zlib stream and would fail the expectation, so callers test for it first.
std::string Inflate(std::string_view stored) {
    std::string out(1 << 16, '\0');
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(stored.data()), static_cast<uLong>(stored.size())),
              Z_OK);
    out.resize(size);
    return out;
}

// The String at an absolute offset.
std::string StringAt(const std::string& bytes, uint64_t at) {
    // A String is a 4-byte length followed by that many bytes. With a length of 3 at offset 10,
    // the text is taken from offsets 14 to 16.
    int32_t n = pack::GetInt32(bytes, at);
    return bytes.substr(static_cast<size_t>(at) + 4, static_cast<size_t>(n));
}

// Settings that store every optional group, so every field has a place.
pack::BookSpec FullSpec() {
    // InterfaceKind stays at its default, the classic window. The skin group and the classic group
    // exclude each other, so the skin fields are not covered here and PackFields builds a second
    // spec for them.
    pack::BookSpec s;
    s.BookGuid = "6D1C7F40-2B9E-4E8A-9C5D-1F2E3A4B5C6D";
    s.Title = "Full";
    s.BookIcon = testsupport::MakeIco(16, 16, testsupport::Fill(16, 16, 0xFF204080));
    s.DisplayMode = 1;
    s.ResolutionCode = 3;
    s.ScreenWidth = 1280;
    s.ScreenHeight = 1024;
    s.ScreenBitsPerPixel = 32;
    s.FontStreams = {"font one", "font two"};
    s.WindowWidth = 1000;
    s.WindowHeight = 720;
    s.BorderStyleCode = 2;
    s.ToolbarVisible = 1;
    // The top bit is set, so as a signed 32-bit value this is negative: 0xFF00000F becomes
    // -16777201. The cast keeps the bit pattern.
    s.ToolbarColor = static_cast<int32_t>(0xFF00000F);
    // One button without a bitmap and one with it, so that both values of the HasBitmap byte occur
    // in the layout checks.
    s.ToolbarButtons = {{0, std::nullopt},
                        {4, pack::Payload(testsupport::MakeBmp(2, 2, testsupport::Fill(2, 2, 0xFF0000)))}};
    s.SplashEnabled = 1;
    s.SplashMode = 2;
    s.SplashDuration = 7;
    s.SplashImage = testsupport::MakePng(4, 4, testsupport::Fill(4, 4, 0xFFFFFFFF));
    s.ShowOpeningMessage = 1;
    s.OpeningMessage = "Hello";
    s.ShowClosingMessage = 1;
    s.ClosingMessage = "Bye";
    s.Reserved59 = "r59";
    // The empty page stands last on purpose for the layout test: its stream is just a 4-byte zero
    // length, so the directory must begin 4 bytes after that stream does.
    s.Pages = {{"/index.html", "<p>one</p>"}, {"/sub/Two Words.htm", "<p>two</p>"}, {"/empty", ""}};
    s.StartPage = "/sub/Two Words.htm";
    return s;
}

TEST(PackLayout, EveryOffsetPointsAtWhatItNames) {
    // The 21 bytes of prefix move the header away from offset 0. An offset counted from the header
    // and one counted from the start of the file then differ, and mixing them up fails the checks
    // below.
    const std::string prefix = "#!stub of the reader\n";
    pack::Layout layout;
    std::string bytes = pack::BuildContainer(FullSpec(), prefix, &layout);

    ASSERT_EQ(bytes.compare(0, prefix.size(), prefix), 0);
    EXPECT_EQ(layout.HeaderOffset, prefix.size());
    // The last four bytes of the file are the trailer. They hold the header's offset, here 21, by
    // which a reader finds the book behind the program in front of it.
    EXPECT_EQ(layout.TrailerOffset, bytes.size() - 4);
    EXPECT_EQ(pack::GetInt32(bytes, layout.TrailerOffset), static_cast<int32_t>(prefix.size()));
    EXPECT_EQ(layout.Field("magic"), prefix.size());
    EXPECT_EQ(bytes.substr(prefix.size(), 6), "KVR300");
    EXPECT_EQ(StringAt(bytes, layout.Field("BookGuid")), "6D1C7F40-2B9E-4E8A-9C5D-1F2E3A4B5C6D");
    EXPECT_EQ(pack::GetInt32(bytes, layout.Field("WindowHeight")), 720);
    EXPECT_EQ(pack::GetInt32(bytes, layout.Field("ToolbarColor")), static_cast<int32_t>(0xFF00000F));
    EXPECT_EQ(pack::GetInt32(bytes, layout.Field("ToolbarButtons[1].Kind")), 4);
    // HasBitmap is a single byte, so it is read by index and not with GetInt32, which would take
    // in the three bytes after it as well.
    EXPECT_EQ(bytes[layout.Field("ToolbarButtons[0].HasBitmap")], 0);
    EXPECT_EQ(bytes[layout.Field("ToolbarButtons[1].HasBitmap")], 1);
    EXPECT_EQ(Inflate(StringAt(bytes, layout.Field("Fonts[1]"))), "font two");
    EXPECT_EQ(StringAt(bytes, layout.Field("Reserved59")), "r59");
    // Fields follow one another without gaps: the byte after DirectoryOffset
    // is the first page stream.
    EXPECT_EQ(layout.Field("DirectoryOffset") + 4, layout.PageStream(0));

    // Field gives the absolute place of the stored number, while the number itself and
    // layout.DirectoryOffset count from the header. That is why HeaderOffset is added on the next
    // line to reach EntryCount.
    EXPECT_EQ(pack::GetInt32(bytes, layout.Field("DirectoryOffset")),
              static_cast<int32_t>(layout.DirectoryOffset));
    EXPECT_EQ(layout.Field("EntryCount"), layout.HeaderOffset + layout.DirectoryOffset);
    EXPECT_EQ(pack::GetInt32(bytes, layout.Field("EntryCount")), 3);
    const char* contents[] = {"<p>one</p>", "<p>two</p>", ""};
    const char* paths[] = {"/index.html", "/sub/Two Words.htm", "/empty"};
    ASSERT_EQ(layout.EntryOffsets.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(StringAt(bytes, layout.EntryOffsets[i]), paths[i]);
        // An entry is its path as a String, then the page's data offset. For "/index.html", 11
        // bytes long, the offset field stands 4 + 11 = 15 bytes after the entry's start.
        uint64_t offsetField = layout.EntryOffsets[i] + 4 + std::string_view(paths[i]).size();
        EXPECT_EQ(pack::GetInt32(bytes, offsetField), layout.DataOffsets[i]);
        std::string stored = StringAt(bytes, layout.PageStream(i));
        // An empty page is stored as a zero length with no zlib stream behind it, so it must not
        // be handed to Inflate.
        EXPECT_EQ(stored.empty() ? "" : Inflate(stored), contents[i]);
    }
    // Page streams stand back to back, the directory right after the last.
    EXPECT_EQ(layout.HeaderOffset + layout.DirectoryOffset, layout.PageStream(2) + 4);
    EXPECT_EQ(StringAt(bytes, layout.Field("StartPage")), "/sub/Two Words.htm");
    // StartPage is the last String before the trailer: 4 bytes of length and the 18 bytes of
    // "/sub/Two Words.htm".
    EXPECT_EQ(layout.Field("StartPage") + 4 + 18, layout.TrailerOffset);
}

// One row of the test below: set changes a default spec, then every name in present must have a
// place in the layout and every name in absent must have none. A field named in neither list is
// not checked, so a row states only what its condition decides.
struct ConditionCase {
    const char* name;
    std::function<void(pack::BookSpec&)> set;
    std::vector<const char*> present;
    std::vector<const char*> absent;
};

TEST(PackLayout, ConditionalFieldsFollowTheLowByteAndTheFlags) {
    // Values above 255 show that a condition looks at the low byte alone: 0x101 & 0xFF is 1 and
    // 0x100 & 0xFF is 0. The stored number keeps all its bits, which Code32IsWrittenWhole checks.
    const ConditionCase cases[] = {
        {"defaults",
         [](pack::BookSpec&) {},
         {"Maximized", "WindowWidth", "BorderStyleCode", "ToolbarVisible", "Reserved59"},
         {"BookIcon", "ResolutionCode", "ToolbarPosition", "SkinImage", "SplashMode", "OpeningMessage",
          "ClosingMessage"}},
        {"display mode 0x101 counts as 1",
         [](pack::BookSpec& s) { s.DisplayMode = 0x101; },
         {"ResolutionCode"},
         {"ScreenWidth"}},
        {"display mode 0x100 counts as 0",
         [](pack::BookSpec& s) { s.DisplayMode = 0x100; },
         {},
         {"ResolutionCode"}},
        {"resolution 0x103 brings the three values",
         [](pack::BookSpec& s) {
             s.DisplayMode = 1;
             // The low byte of 0x103 is 3, the one code in these rows that brings width, height
             // and colour depth.
             s.ResolutionCode = 0x103;
         },
         {"ScreenWidth", "ScreenHeight", "ScreenBitsPerPixel"},
         {}},
        {"resolution 131 brings nothing",
         [](pack::BookSpec& s) {
             s.DisplayMode = 1;
             // 131 is 0x83 and fits in the low byte whole, so it is not 3. The comparison must use
             // all eight bits: with the top one dropped, this would wrongly count as 3.
             s.ResolutionCode = 131;
         },
         {"ResolutionCode"},
         {"ScreenWidth"}},
        {"maximized has no size",
         [](pack::BookSpec& s) { s.Maximized = 2; },
         {"BorderStyleCode"},
         {"WindowWidth", "WindowHeight"}},
        {"visible toolbar",
         [](pack::BookSpec& s) { s.ToolbarVisible = 1; },
         {"ToolbarPosition", "ToolbarColor", "ToolbarButtonCount"},
         {}},
        {"skinned window",
         [](pack::BookSpec& s) { s.InterfaceKind = 1; },
         {"SkinImage", "BrowserRect", "SkinButtonCount"},
         {"Maximized", "ToolbarVisible"}},
        {"interface kind 0x100 is classic",
         [](pack::BookSpec& s) { s.InterfaceKind = 0x100; },
         {"Maximized"},
         {"SkinImage"}},
        {"interface kind 2 stores neither group",
         [](pack::BookSpec& s) { s.InterfaceKind = 2; },
         {"Reserved38"},
         {"Maximized", "SkinImage"}},
        {"splash closing on a click",
         [](pack::BookSpec& s) {
             s.SplashEnabled = 1;
             s.SplashMode = 1;
         },
         {"SplashMode", "SplashImage"},
         {"SplashDuration"}},
        {"splash for a time",
         [](pack::BookSpec& s) {
             s.SplashEnabled = 1;
             // The low byte is 2, the mode that stores a duration. Mode 1 in the row before stores
             // the picture but no duration.
             s.SplashMode = 0x202;
         },
         {"SplashDuration"},
         {}},
        {"messages",
         [](pack::BookSpec& s) { s.ShowOpeningMessage = s.ShowClosingMessage = 1; },
         {"OpeningMessage", "ClosingMessage"},
         {}},
        {"field 58 of 0x100 still brings field 59",
         [](pack::BookSpec& s) { s.Reserved58 = 0x100; },
         {"Reserved59"},
         {}},
        {"field 58 of 1 has no field 59", [](pack::BookSpec& s) { s.Reserved58 = 1; }, {}, {"Reserved59"}},
        {"icon", [](pack::BookSpec& s) { s.BookIcon = "ico"; }, {"BookIcon"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pack::BookSpec bookSpec;
        c.set(bookSpec);
        pack::Layout layout;
        // An empty prefix puts the header at offset 0. Only the layout matters here, as it records
        // a place just for the fields that were written.
        std::string bytes = pack::BuildContainer(bookSpec, {}, &layout);
        for (const char* f : c.present)
            EXPECT_TRUE(layout.Has(f)) << f;
        for (const char* f : c.absent)
            EXPECT_FALSE(layout.Has(f)) << f;
    }
}

TEST(PackLayout, Code32IsWrittenWhole) {
    pack::BookSpec bookSpec;
    bookSpec.DisplayMode = 0x00000101;
    // Only the highest byte is set, so a writer that kept just the low byte would store zero here
    // and lose the value.
    bookSpec.Reserved38 = 0xA5000000;
    pack::Layout layout;
    std::string bytes = pack::BuildContainer(bookSpec, {}, &layout);
    // The explicit length 4 is needed because the literals hold NUL bytes, at which the plain
    // constructor would stop. The bytes run from lowest to highest: 0x00000101 is stored as 01 01
    // 00 00.
    EXPECT_EQ(bytes.substr(layout.Field("DisplayMode"), 4), std::string("\x01\x01\x00\x00", 4));
    EXPECT_EQ(bytes.substr(layout.Field("Reserved38"), 4), std::string("\x00\x00\x00\xA5", 4));
}

// Whether a field as written (BookSpec) and as read (TBook) hold the same
// value, as the reader keeps it.
bool SameValue(const std::string& written, const std::string& read) {
    // These overloads together form the list of allowed pairs of written and read types.
    // EveryFieldReadsBackAsWritten asks at compile time whether one fits, so a field of a new kind
    // needs an overload here or the test reports it.
    return written == read;
}
bool SameValue(uint8_t written, bool read) {
    // Any non-zero byte counts as true, so a flag written as 3 matches just as one written as 1.
    return (written != 0) == read;
}
bool SameValue(uint8_t written, uint8_t read) {
    return written == read;
}
bool SameValue(uint32_t written, uint8_t read) {
    // The reader keeps only the low byte of a 32-bit code: a written 0x102 matches a read 2.
    return (written & 0xFF) == read;
}
bool SameValue(int32_t written, int32_t read) {
    return written == read;
}
bool SameValue(const std::array<uint8_t, 8>& written, const std::array<uint8_t, 8>& read) {
    return written == read;
}
bool SameValue(const pack::Rect& w, const book::TRect& r) {
    return w.Left == r.Left && w.Top == r.Top && w.Right == r.Right && w.Bottom == r.Bottom;
}
bool SameValue(const std::optional<std::string>& written, const platform::Image& read) {
    // Only presence is compared, not pixels: the result is true when an icon was written and one
    // was read, or when neither was.
    return written.has_value() != read.Empty();
}
bool SameValue(const pack::Payload& written, const platform::Image& read) {
    platform::Image expected;
    // The written bytes are decoded again as PNG and only the sizes are compared. Bytes that do
    // not decode give false, even if the reader's picture is empty too.
    return expected.Load(platform::Image::Format::Png, written.Bytes) && expected.Width() == read.Width() &&
           expected.Height() == read.Height();
}
// Written fonts are compared in their plain form, so the reader must have inflated them and kept
// their order.
bool SameValue(const std::vector<pack::Payload>& written, const std::vector<std::string>& read) {
    if (written.size() != read.size())
        return false;
    for (size_t i = 0; i < read.size(); ++i)
        if (written[i].Bytes != read[i])
            return false;
    return true;
}
bool SameValue(const std::vector<pack::ToolbarButtonSpec>& written,
               const std::vector<std::unique_ptr<book::TToolBarButton>>& read) {
    // The equal count is checked first, as the loop uses one index for both lists.
    if (written.size() != read.size())
        return false;
    for (size_t i = 0; i < read.size(); ++i)
        if ((written[i].Kind & 0xFF) != read[i]->Kind || written[i].Bitmap.has_value() != read[i]->HasBitmap)
            return false;
    return true;
}
bool SameValue(const std::vector<pack::SkinButtonSpec>& written,
               const std::vector<std::unique_ptr<book::TSkinButton>>& read) {
    if (written.size() != read.size())
        return false;
    // Kind and position only: the button's picture takes no part in the comparison.
    for (size_t i = 0; i < read.size(); ++i)
        if ((written[i].Kind & 0xFF) != read[i]->Kind || written[i].Left != read[i]->Left ||
            written[i].Top != read[i]->Top)
            return false;
    return true;
}

// Every field of the table, set to a value of its own, reads back as
// written, so reader and writer agree on each field's place and kind.
TEST(PackFields, EveryFieldReadsBackAsWritten) {
    // FullSpec leaves some fields at their defaults. A field swapped with a neighbour of equal
    // value would go unnoticed, so the rest are given values here.
    pack::BookSpec classic = FullSpec();
    classic.Reserved3 = "r3";
    classic.AuthorName = "Ann";
    classic.Description = "About";
    classic.AuthorEmail = "ann@example.org";
    classic.AuthorWebsite = "www.example.org";
    classic.ShowSystemMenu = 1;
    classic.ShowMinimizeButton = 3;
    classic.ToolbarPosition = 0x102;
    classic.ToolbarFlat = 1;
    classic.ToolbarButtonWidth = 31;
    classic.ToolbarButtonHeight = 29;
    classic.Reserved39 = {1, 2, 3, 4, 5, 6, 7, 8};
    classic.DisableCopy = 1;
    classic.DisablePrint = 1;
    classic.ContextMenuMessage = "No menu";
    classic.StayOnTop = 1;
    classic.Reserved53 = 0xA5;
    classic.RememberLastPage = 1;
    classic.EscapeCloses = 1;
    classic.Reserved60 = 0x5A;

    pack::BookSpec skinned;
    skinned.InterfaceKind = 1;
    skinned.SkinImage = testsupport::MakePng(40, 30, testsupport::Fill(40, 30, 0xFF000000));
    // Four different numbers, so that two sides read in the wrong order do not compare equal. The
    // button below has a negative Top for the same kind of check on the sign.
    skinned.BrowserRect = {2, 3, 38, 27};
    skinned.SkinButtons = {{9, 5, -6, testsupport::MakePng(4, 2, testsupport::Fill(4, 2, 0xFFFF0000))}};
    skinned.DisplayMode = 1;
    skinned.ResolutionCode = 2;
    skinned.Reserved58 = 7;
    skinned.Maximized = 1; // not stored for a skinned window

    for (const pack::BookSpec* fixture : {&classic, &skinned}) {
        std::string path = TempPath();
        pack::WriteContainerFile(*fixture, path);
        book::TBook b(path);
        // The file goes before the ASSERT, which leaves the test at once on failure and would
        // otherwise leave the file behind.
        std::remove(path.c_str());
        ASSERT_TRUE(b.IsLoaded()) << b.LoadError();
        for (const book::TFieldDef& field : book::kContainerFields) {
            SCOPED_TRACE(std::string(field.Name));
            // The spec as written decides whether a field should exist. When it should not, the
            // reader must agree and the values are not compared: the skinned spec's Maximized of 1
            // never reached the file.
            if (!book::FieldPresent(*fixture, field.Id)) {
                EXPECT_FALSE(book::FieldPresent(b.Settings(), field.Id));
                continue;
            }
            EXPECT_TRUE(book::FieldPresent(b.Settings(), field.Id));
            // Each field has its own type, so WithField passes the value to a generic lambda.
            // Nesting two of them brings both types together, but the compiler then builds the
            // inner body for every pair of types, including ones that do not match, hence the if
            // constexpr.
            book::WithField(*fixture, field.Id, [&](const auto& written) {
                book::WithField(b.Settings(), field.Id, [&](const auto& read) {
                    if constexpr (requires { SameValue(written, read); })
                        EXPECT_TRUE(SameValue(written, read));
                    else
                        ADD_FAILURE() << "written and read kinds differ";
                });
            });
        }
    }
}

TEST(PackPayload, PlainIsCompressedRawIsStoredAsGiven) {
    pack::BookSpec bookSpec;
    // The first five bytes of a stream cannot inflate. They can only come back unchanged if the
    // writer stored them as given and neither compressed nor checked them.
    const std::string damaged = pack::Deflate("some page").substr(0, 5);
    bookSpec.Pages = {{"/plain", "some page"},
                      {"/raw", pack::Payload::Raw(damaged)},
                      {"/empty", ""},
                      {"/raw-empty", pack::Payload::Raw("")}};
    pack::Layout layout;
    std::string bytes = pack::BuildContainer(bookSpec, {}, &layout);
    EXPECT_EQ(Inflate(StringAt(bytes, layout.PageStream(0))), "some page");
    EXPECT_EQ(StringAt(bytes, layout.PageStream(1)), damaged);
    EXPECT_EQ(pack::GetInt32(bytes, layout.PageStream(2)), 0);
    EXPECT_EQ(pack::GetInt32(bytes, layout.PageStream(3)), 0);
}

TEST(PackFile, StreamingWriterGivesTheSameBytes) {
    // The literal is split after \x7f because a hex escape runs on over hex digits and would
    // swallow the E. The length is 1 + 15 = 16 bytes.
    const std::string prefix = std::string("\x7f"
                                           "ELF reader stub",
                                           16);
    std::string prefixFile = TempPath();
    // The temporary stream closes at the end of the statement, so the prefix is on disk before the
    // writer opens it.
    std::ofstream(prefixFile, std::ios::binary) << prefix;

    pack::BookSpec bookSpec = FullSpec();
    pack::Layout memoryLayout, fileLayout;
    std::string inMemory = pack::BuildContainer(bookSpec, prefix, &memoryLayout);

    std::string out = TempPath();
    pack::WriteContainerFile(bookSpec, out, prefixFile, &fileLayout);
    EXPECT_EQ(ReadAll(out), inMemory);
    EXPECT_EQ(fileLayout.Fields, memoryLayout.Fields);
    EXPECT_EQ(fileLayout.EntryOffsets, memoryLayout.EntryOffsets);
    EXPECT_EQ(fileLayout.DataOffsets, memoryLayout.DataOffsets);
    EXPECT_EQ(fileLayout.DirectoryOffset, memoryLayout.DirectoryOffset);

    // Pages handed over one by one, plain or as payloads, land the same way.
    {
        // The inner block destroys the writer before the file is read back. Pages must be added in
        // the order of the spec, and the start page is given only to Finish, since it is stored
        // behind the directory.
        pack::ContainerWriter writer(out, bookSpec, prefixFile);
        writer.AddPlainPage(bookSpec.Pages[0].Path, bookSpec.Pages[0].Content.Bytes);
        writer.AddPage(bookSpec.Pages[1].Path, bookSpec.Pages[1].Content);
        writer.AddPlainPage(bookSpec.Pages[2].Path, "");
        writer.Finish(bookSpec.StartPage);
    }
    EXPECT_EQ(ReadAll(out), inMemory);
    std::remove(out.c_str());
    std::remove(prefixFile.c_str());
}

TEST(PackFile, MissingPrefixFileIsAnError) {
    std::string out = TempPath();
    // The constructor itself must throw, before any page is added. TempPath has already created
    // the output file, so it is removed here whatever the writer did.
    EXPECT_THROW(pack::ContainerWriter(out, pack::BookSpec{}, "/nonexistent/reader"), std::runtime_error);
    std::remove(out.c_str());
}

// Each maker's output decodes, with the platform's decoder, to the pixels it
// was given.
TEST(PackPictures, MadeFilesDecodeToTheirPixels) {
    const std::vector<uint32_t> opaque = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                          0xFFFFFFFF, 0xFF000000, 0xFF808080};
    const std::vector<uint32_t> grey = {0xFF000000, 0xFF404040, 0xFF808080,
                                        0xFFC0C0C0, 0xFFFFFFFF, 0xFF101010};
    const std::vector<uint32_t> alpha = {0x00000000, 0x80FF0000, 0xFF00FF00,
                                         0x400000FF, 0xFFFFFFFF, 0x10101010};
    const std::vector<uint32_t> greyAlpha = {0x00000000, 0x80404040, 0xFF808080,
                                             0x40C0C0C0, 0xFFFFFFFF, 0x10101010};
    // The second and fifth pixels have alpha 0 and the colour 00FF00, the same colour the case
    // below names as its key. greyKeyed does the same with 404040.
    const std::vector<uint32_t> keyed = {0xFFFF0000, 0x0000FF00, 0xFF0000FF,
                                         0xFFFFFFFF, 0x0000FF00, 0xFF808080};
    const std::vector<uint32_t> greyKeyed = {0xFF000000, 0x00404040, 0xFF808080,
                                             0xFFC0C0C0, 0x00404040, 0xFF101010};

    // Each row holds the finished file and the pixels it must decode to, which are the very pixels
    // it was made from.
    const struct {
        const char* name;
        platform::Image::Format format;
        std::string bytes;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"png rgba", platform::Image::Format::Png, testsupport::MakePng(3, 2, alpha), alpha},
        {"png rgb", platform::Image::Format::Png, testsupport::MakePng(3, 2, opaque, {2}), opaque},
        {"png rgb with colour key", platform::Image::Format::Png,
         testsupport::MakePng(3, 2, keyed, {2, true, 0x00FF00}), keyed},
        {"png grey", platform::Image::Format::Png, testsupport::MakePng(3, 2, grey, {0}), grey},
        {"png grey with key", platform::Image::Format::Png,
         testsupport::MakePng(3, 2, greyKeyed, {0, true, 0x404040}), greyKeyed},
        {"png grey alpha", platform::Image::Format::Png, testsupport::MakePng(3, 2, greyAlpha, {4}),
         greyAlpha},
        {"png palette", platform::Image::Format::Png, testsupport::MakePng(3, 2, opaque, {3}), opaque},
        {"png palette with alpha", platform::Image::Format::Png, testsupport::MakePng(3, 2, alpha, {3, true}),
         alpha},
        {"bmp", platform::Image::Format::Bmp, testsupport::MakeBmp(3, 2, opaque), opaque},
        {"ico of png", platform::Image::Format::Ico, testsupport::MakeIco(3, 2, alpha), alpha},
        {"ico of bmp", platform::Image::Format::Ico,
         testsupport::MakeIco(3, 2, opaque, testsupport::IcoImage::Bmp), opaque},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Image image;
        std::string error;
        ASSERT_TRUE(image.Load(c.format, c.bytes, &error)) << error;
        ASSERT_EQ(image.Width(), 3);
        ASSERT_EQ(image.Height(), 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                // Pixels lie row by row: x = 1, y = 1 is index 1 * 3 + 1 = 4.
                uint32_t want = c.expected[static_cast<size_t>(y) * 3 + static_cast<size_t>(x)];
                uint32_t got = image.PixelAt(x, y);
                // A fully transparent pixel's colour does not matter.
                if ((want >> 24) == 0)
                    EXPECT_EQ(got >> 24, 0u) << x << "," << y;
                else
                    EXPECT_EQ(got, want) << x << "," << y;
            }
    }
    // The colour type is byte 25 of a PNG: 8 bytes of signature, 4 of chunk length, 4 of chunk
    // type, 4 each of width and height, and 1 of bit depth come before it.
    EXPECT_EQ(testsupport::MakePng(1, 1, {0xFF000000}, {4}).substr(25, 1), "\x04"); // IHDR colour type
    // Fill makes two pixels where a 2 by 2 picture needs four, and the maker must refuse the
    // mismatch.
    EXPECT_THROW(testsupport::MakePng(2, 2, testsupport::Fill(2, 1, 0)), std::invalid_argument);
}

} // namespace
