// The container's settings: which fields are stored under which conditions,
// the resolution table, and the faults that leave a book not loaded.
#include "BookFixture.h"
#include "tests/support/LogLines.h"
#include "tests/support/Pictures.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The container's bytes with the 32-bit value at one place changed.
std::string Patched(std::string bytes, uint64_t at, int32_t value) {
    // The caller's string is taken by value, so the good container stays as it was and can be
    // patched again for the next case.
    pack::PutInt32(bytes, at, value);
    return bytes;
}

using booktest::Load;
using booktest::LoadBytes;
using booktest::SmallBook;

std::string Png(int w, int h, uint32_t argb = 0xFF336699) {
    return testsupport::MakePng(w, h, testsupport::Fill(w, h, argb));
}

// Later fields that a mistake in an earlier conditional field would shift.
void AddSentinels(pack::BookSpec& bookSpec) {
    // The closing message is stored only when its flag is set, so both are needed for the text to
    // come back.
    bookSpec.ShowClosingMessage = 1;
    bookSpec.ClosingMessage = "Goodbye";
    bookSpec.EscapeCloses = 1;
    bookSpec.StartPage = "/dir/Page Two.htm";
}

// If a field before these were read with the wrong length, the text, the flag or the path would
// come from the wrong bytes. The page count extends the check to the directory.
void ExpectSentinels(const book::TBook& b) {
    EXPECT_TRUE(b.IsLoaded()) << b.LoadError();
    EXPECT_EQ(b.Settings().ClosingMessage, "Goodbye");
    EXPECT_TRUE(b.Settings().EscapeCloses);
    EXPECT_EQ(b.Settings().StartPage, "/dir/Page Two.htm");
    EXPECT_EQ(b.Pages().PageCount(), 3u);
}

// `set` fills the book before packing, and `check` looks at the settings after loading. A case
// whose check is empty relies on the sentinels alone.
struct FieldCase {
    const char* name;
    std::function<void(pack::BookSpec&)> set;
    std::function<void(const book::TBook&)> check;
};

TEST(Container, FieldsAreStoredUnderTheirConditions) {
    const FieldCase cases[] = {
        {"ordinary desktop has no resolution",
         [](pack::BookSpec& s) {
             // DisplayMode stays at its default of 0, so neither the code nor the width is
             // written, and both come back as 0 instead of 3 and 5.
             s.ResolutionCode = 3;
             s.ScreenWidth = 5;
         },
         [](const book::TBook& b) {
             EXPECT_EQ(b.Settings().DisplayMode, 0);
             EXPECT_EQ(b.Settings().ScreenWidth, 0);
             EXPECT_EQ(b.Settings().ResolutionCode, 0);
         }},
        {"code 3 brings three values",
         [](pack::BookSpec& s) {
             // Code 3 is the one whose width, height and depth are stored in the book instead of
             // coming from the table that ResolutionTable checks.
             s.DisplayMode = 1;
             s.ResolutionCode = 3;
             s.ScreenWidth = 1280;
             s.ScreenHeight = 1024;
             s.ScreenBitsPerPixel = 32;
         },
         [](const book::TBook& b) {
             EXPECT_EQ(b.Settings().ScreenWidth, 1280);
             EXPECT_EQ(b.Settings().ScreenHeight, 1024);
             EXPECT_EQ(b.Settings().ScreenBitsPerPixel, 32);
         }},
        {"Code32 keeps only its low byte",
         [](pack::BookSpec& s) {
             // 0x0101 is read as 1, which makes the code count; 0x0201 is read as 1 too, which the
             // table turns into 800 x 600.
             s.DisplayMode = 0x0101;
             s.ResolutionCode = 0x0201;
         },
         [](const book::TBook& b) {
             EXPECT_EQ(b.Settings().DisplayMode, 1);
             EXPECT_EQ(b.Settings().ResolutionCode, 1);
             EXPECT_EQ(b.Settings().ScreenWidth, 800);
         }},
        {"interface kind 2 stores neither group",
         [](pack::BookSpec& s) {
             // Maximized and the toolbar belong to the ordinary window's group and are dropped.
             // DisablePrint lies outside both groups and must survive.
             s.InterfaceKind = 2;
             s.Maximized = 1;
             s.ToolbarVisible = 1;
             s.DisablePrint = 1;
         },
         [](const book::TBook& b) {
             EXPECT_EQ(b.Settings().InterfaceKind, 2);
             EXPECT_FALSE(b.Settings().Maximized);
             EXPECT_TRUE(b.Settings().DisablePrint);
         }},
        {"maximized window has no size",
         [](pack::BookSpec& s) {
             // A maximized window drops only its size: the width of 640 comes back as 0, while the
             // border style is kept.
             s.Maximized = 1;
             s.WindowWidth = 640;
             s.BorderStyleCode = 3;
         },
         [](const book::TBook& b) {
             EXPECT_TRUE(b.Settings().Maximized);
             EXPECT_EQ(b.Settings().WindowWidth, 0);
             EXPECT_EQ(b.Settings().BorderStyleCode, 3);
         }},
        {"window size and border icons",
         [](pack::BookSpec& s) {
             s.WindowWidth = 800;
             s.WindowHeight = 600;
             s.BorderStyleCode = 7;
             s.ShowSystemMenu = 1;
             // Any doubt about flags other than 0 and 1 is settled here: a stored 2 reads as true.
             // The maximize button is left unset and must read as false, which would catch two
             // icons being swapped.
             s.ShowMinimizeButton = 2;
         },
         [](const book::TBook& b) {
             EXPECT_EQ(b.Settings().WindowWidth, 800);
             EXPECT_EQ(b.Settings().WindowHeight, 600);
             EXPECT_EQ(b.Settings().BorderStyleCode, 7);
             EXPECT_TRUE(b.Settings().ShowSystemMenu);
             EXPECT_FALSE(b.Settings().ShowMaximizeButton);
             EXPECT_TRUE(b.Settings().ShowMinimizeButton);
         }},
        {"hidden toolbar stores nothing of it",
         [](pack::BookSpec& s) {
             // ToolbarVisible is left at 0, so the position and the button given here are not
             // written and the reader keeps its defaults.
             s.ToolbarPosition = 2;
             s.ToolbarButtons = {{6, {}}};
         },
         [](const book::TBook& b) {
             EXPECT_FALSE(b.Settings().ToolbarVisible);
             EXPECT_EQ(b.Settings().ToolbarPosition, 0);
             EXPECT_TRUE(b.Settings().ToolbarButtons.empty());
         }},
        {"toolbar with buttons, hints and a bitmap",
         [](pack::BookSpec& s) {
             s.ToolbarVisible = 1;
             s.ToolbarPosition = 3;
             s.ToolbarFlat = 1;
             s.ToolbarButtonWidth = 40;
             s.ToolbarButtonHeight = 30;
             // The value has its top bit set and is negative as int32_t (-16777201). The check
             // casts it back to compare the bits.
             s.ToolbarColor = static_cast<int32_t>(0xFF00000F);
             s.ToolbarButtons = {
                 {0, {}},
                 {7, {}},
                 {0x0106, pack::Payload(testsupport::MakeBmp(3, 2, testsupport::Fill(3, 2, 0xFF0000)))},
                 {9, {}}};
         },
         [](const book::TBook& b) {
             EXPECT_EQ(b.Settings().ToolbarPosition, 3);
             EXPECT_TRUE(b.Settings().ToolbarFlat);
             EXPECT_EQ(b.Settings().ToolbarButtonWidth, 40);
             EXPECT_EQ(b.Settings().ToolbarButtonHeight, 30);
             EXPECT_EQ(static_cast<uint32_t>(b.Settings().ToolbarColor), 0xFF00000Fu);
             ASSERT_EQ(b.Settings().ToolbarButtons.size(), 4u);
             // The book stores no hints; the reader makes them from the button's code: 0 gives
             // "Back", 6 "Print" and 9 "Close". For 0x0106 only the low byte counts, so it is a
             // "Print" button as well.
             EXPECT_EQ(b.Settings().ToolbarButtons[0]->Hint, "Back");
             EXPECT_EQ(b.Settings().ToolbarButtons[1]->Kind, 7);
             EXPECT_EQ(b.Settings().ToolbarButtons[1]->Hint, ""); // a code without a name is kept
             EXPECT_EQ(b.Settings().ToolbarButtons[2]->Hint, "Print");
             EXPECT_TRUE(b.Settings().ToolbarButtons[2]->HasBitmap);
             EXPECT_EQ(b.Settings().ToolbarButtons[2]->Bitmap.Width(), 3);
             // The BMP was made from 0xFF0000 without alpha; the decoded pixel must be opaque,
             // hence 0xFFFF0000.
             EXPECT_EQ(b.Settings().ToolbarButtons[2]->Bitmap.PixelAt(0, 1), 0xFFFF0000u);
             EXPECT_EQ(b.Settings().ToolbarButtons[3]->Hint, "Close");
         }},
        {"skinned window: image, rectangle, buttons in stored order",
         [](pack::BookSpec& s) {
             s.InterfaceKind = 1;
             s.Maximized = 1; // not stored for a skin
             s.SkinImage = Png(30, 20);
             // The four numbers all differ, so a value read from its neighbour's place would show
             // in the Left and Bottom checks.
             s.BrowserRect = {2, 3, 28, 17};
             // Each button is its code, left, top and image. The second lies at -1, because a
             // negative position is valid and must keep its sign.
             s.SkinButtons = {{4, 5, 6, Png(4, 3)}, {9, -1, 7, Png(2, 2)}};
         },
         [](const book::TBook& b) {
             EXPECT_EQ(b.Settings().SkinImage.Width(), 30);
             EXPECT_EQ(b.Settings().BrowserRect.Left, 2);
             EXPECT_EQ(b.Settings().BrowserRect.Bottom, 17);
             ASSERT_EQ(b.Settings().SkinButtons.size(), 2u);
             EXPECT_EQ(b.Settings().SkinButtons[0]->Kind, 4);
             EXPECT_EQ(b.Settings().SkinButtons[0]->Left, 5);
             EXPECT_EQ(b.Settings().SkinButtons[0]->Top, 6);
             EXPECT_EQ(b.Settings().SkinButtons[0]->Image.Width(), 4);
             EXPECT_EQ(b.Settings().SkinButtons[1]->Left, -1);
             EXPECT_FALSE(b.Settings().Maximized);
         }},
        {"splash modes 0 and 1 have no duration",
         [](pack::BookSpec& s) {
             s.SplashEnabled = 1;
             s.SplashMode = 1;
             // The duration is written only for mode 2. Were the 9 stored here, it would be taken
             // for the start of the next field.
             s.SplashDuration = 9;
             s.SplashImage = Png(8, 8);
         },
         [](const book::TBook& b) {
             EXPECT_EQ(b.Settings().SplashMode, 1);
             EXPECT_EQ(b.Settings().SplashDuration, 0);
             EXPECT_EQ(b.Settings().SplashImage.Height(), 8);
         }},
        {"splash mode 2 has a duration",
         [](pack::BookSpec& s) {
             s.SplashEnabled = 1;
             s.SplashMode = 2;
             s.SplashDuration = 3;
             s.SplashImage = Png(8, 8);
         },
         [](const book::TBook& b) { EXPECT_EQ(b.Settings().SplashDuration, 3); }},
        {"messages only when shown",
         [](pack::BookSpec& s) {
             // The text is set but its flag is 0, so the packer must leave it out and the reader
             // must not look for it.
             s.OpeningMessage = "not stored";
             s.ShowOpeningMessage = 0;
         },
         [](const book::TBook& b) {
             EXPECT_FALSE(b.Settings().ShowOpeningMessage);
             EXPECT_EQ(b.Settings().OpeningMessage, "");
         }},
        {"flags and texts",
         [](pack::BookSpec& s) {
             s.ShowOpeningMessage = 1;
             s.OpeningMessage = "Hello\r\nworld";
             s.StayOnTop = 1;
             s.DisableScreenSaver = 1;
             // No setting is checked for this field; it is set so that a reader skipping it
             // wrongly would upset the flags and texts that follow.
             s.Reserved53 = 1;
             s.RememberLastPage = 1;
             s.DisableContextMenu = 1;
             s.DisableCopy = 1;
             s.DisableViewSource = 1;
             s.ContextMenuMessage = "No menu";
             s.AuthorName = "A. Author";
             // 0xE9 is a single byte in the book's own code page. Settings keep the raw bytes, so
             // the check compares them unconverted.
             s.Description = "About \xE9t\xE9";
             s.AuthorEmail = "a@example.com";
             s.AuthorWebsite = "www.example.com";
         },
         [](const book::TBook& b) {
             EXPECT_EQ(b.Settings().OpeningMessage, "Hello\r\nworld");
             EXPECT_TRUE(b.Settings().StayOnTop && b.Settings().DisableScreenSaver &&
                         b.Settings().RememberLastPage);
             EXPECT_TRUE(b.Settings().DisableContextMenu && b.Settings().DisableCopy &&
                         b.Settings().DisableViewSource);
             // The one flag of this group that is left unset: it shows that the true values beside
             // it are not just spilling over.
             EXPECT_FALSE(b.Settings().DisablePrint);
             EXPECT_EQ(b.Settings().ContextMenuMessage, "No menu");
             EXPECT_EQ(b.Settings().Description, "About \xE9t\xE9");
             EXPECT_EQ(b.Settings().AuthorWebsite, "www.example.com");
         }},
        {"reserved field 58 not 0 has no string",
         [](pack::BookSpec& s) {
             // The condition runs the other way here: the string follows only when field 58 is 0,
             // so with 5 the "x" is not stored. The next case has the 0 and brings the string.
             s.Reserved58 = 5;
             s.Reserved59 = "x";
         },
         [](const book::TBook&) {}},
        {"reserved field 58 = 0 brings its string", [](pack::BookSpec& s) { s.Reserved59 = "reserved text"; },
         [](const book::TBook&) {}},
        {"icon",
         [](pack::BookSpec& s) {
             // The icon is handed over as bare ICO bytes, and its width after loading shows that
             // it was decoded.
             s.BookIcon = testsupport::MakeIco(16, 16, testsupport::Fill(16, 16, 0xFF00FF00));
         },
         [](const book::TBook& b) { EXPECT_EQ(b.Settings().BookIcon.Width(), 16); }},
        {"icon of BMP images",
         [](pack::BookSpec& s) {
             s.BookIcon = testsupport::MakeIco(
                 {{16, 16, testsupport::Fill(16, 16, 0xFF0000FF), testsupport::IcoImage::Bmp},
                  {32, 32, testsupport::Fill(32, 32, 0xFF0000FF), testsupport::IcoImage::Bmp}});
         },
         [](const book::TBook& b) {
             // Of the two images, 16 and 32 pixels wide, the reader takes the one of 32. The pixel
             // below checks that the colour channels and the alpha of a BMP image inside an ICO
             // come out right.
             EXPECT_EQ(b.Settings().BookIcon.Width(), 32);
             EXPECT_EQ(b.Settings().BookIcon.PixelAt(3, 3), 0xFF0000FFu);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sentinels go in before the case's own settings, so a case must not change the four
        // fields they use, or ExpectSentinels fails.
        pack::BookSpec bookSpec = SmallBook();
        AddSentinels(bookSpec);
        c.set(bookSpec);
        auto b = Load(bookSpec);
        ExpectSentinels(*b);
        c.check(*b);
    }
}

// Codes 0 to 2, 5 to 7 and 9 to 11 give the three sizes at 16, 24 and 32 bits; 4, 8 and 12 give
// nothing. Adding 128 changes nothing for the sizes: 139 is 128 + 11, so 1024 x 768 at 32 bits.
// Yet 131, which is 128 + 3, brings no stored values and yields zeros.
TEST(Container, ResolutionTable) {
    const struct {
        // Wider than the byte that counts, so that a row such as 0x0305 can show that it is read
        // as 5, which is 640 x 480 at 24 bits.
        uint32_t code;
        int32_t w, h, bits;
    } rows[] = {
        {0, 640, 480, 16},    {1, 800, 600, 16},   {2, 1024, 768, 16},     {4, 0, 0, 0},
        {5, 640, 480, 24},    {6, 800, 600, 24},   {7, 1024, 768, 24},     {8, 0, 0, 0},
        {9, 640, 480, 32},    {10, 800, 600, 32},  {11, 1024, 768, 32},    {12, 0, 0, 0},
        {127, 0, 0, 0},       {128, 640, 480, 16}, {129, 800, 600, 16},    {131, 0, 0, 0},
        {139, 1024, 768, 32}, {255, 0, 0, 0},      {0x0305, 640, 480, 24},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        pack::BookSpec bookSpec = SmallBook();
        AddSentinels(bookSpec);
        // Without this the code itself would not be stored, and every row would read as zeros.
        bookSpec.DisplayMode = 1;
        bookSpec.ResolutionCode = row.code;
        bookSpec.ScreenWidth = 999; // not stored unless the code is 3
        auto b = Load(bookSpec);
        ExpectSentinels(*b);
        // A width of 999 here would mean that the three values were stored for a code other than
        // 3.
        EXPECT_EQ(b->Settings().ScreenWidth, row.w);
        EXPECT_EQ(b->Settings().ScreenHeight, row.h);
        EXPECT_EQ(b->Settings().ScreenBitsPerPixel, row.bits);
    }
}

TEST(Container, StartPageDefault) {
    pack::BookSpec bookSpec = SmallBook();
    // SmallBook names no start page; the book then starts at its first page.
    EXPECT_EQ(Load(bookSpec)->Settings().StartPage, "/index.html");
    bookSpec.Pages.clear();
    auto empty = Load(bookSpec);
    // A book without pages is sound: it loads with an empty start page and a count of 0, and is
    // not treated as damaged.
    EXPECT_TRUE(empty->IsLoaded());
    EXPECT_EQ(empty->Settings().StartPage, "");
    EXPECT_EQ(empty->Pages().PageCount(), 0u);
}

TEST(Container, AfterAStubAndInAFileOfItsOwn) {
    pack::BookSpec bookSpec = SmallBook();
    std::string own = pack::BuildContainer(bookSpec);
    // The last four bytes of the file are the trailer, which holds the place where the header
    // begins. A container in a file of its own begins at 0.
    EXPECT_EQ(pack::GetInt32(own, own.size() - 4), 0);
    auto b = LoadBytes(own);
    EXPECT_TRUE(b->IsLoaded());
    EXPECT_EQ(b->Pages().HeaderOffset(), 0);

    // The container now follows 12345 other bytes, as it does when the reader's program carries a
    // book. The reader must find it through the trailer and not expect it at the start.
    auto stub = Load(bookSpec, std::string(12345, '\x7F'));
    EXPECT_TRUE(stub->IsLoaded()) << stub->LoadError();
    EXPECT_EQ(stub->Pages().HeaderOffset(), 12345);
    std::string page;
    // The page is stored as "/dir/Page Two.htm", so finding it here shows that letter case is
    // ignored in paths. Its text also shows that page data is found correctly behind the stub.
    EXPECT_TRUE(stub->Pages().ExtractPage("/dir/page two.htm", page));
    EXPECT_EQ(page, "<p>two</p>");
}

// Every way a container can be damaged leaves the book not loaded; the
// settings read before the fault keep their values.
TEST(Container, DamagedContainersDoNotLoad) {
    pack::BookSpec bookSpec = SmallBook();
    // The title is stored before reserved field 38, which the last check of this test relies on.
    bookSpec.Title = "Damaged";
    // The packer notes here at which byte each field, entry and the trailer lies, so a patch hits
    // exactly the field it names, even if the fixture changes.
    pack::Layout layout;
    const std::string good = pack::BuildContainer(bookSpec, {}, &layout);

    auto patched = [&](uint64_t at, int32_t value) { return Patched(good, at, value); };
    // carries: the file still holds a container (a damaged one), which the
    // reader shows as an invalid book rather than as no book at all.
    const struct {
        const char* name;
        std::string bytes;
        // The line runs between finding the header and reading it: a trailer pointing outside the
        // file or a wrong magic means no container, while a fault behind a sound magic means a
        // damaged one. main shows the start window only for a book that carries none.
        bool carries;
    } cases[] = {
        {"empty file", "", false},
        {"three bytes", "KVR", false},
        {"bad magic",
         [&] {
             std::string b = good;
             // One changed byte of the magic is enough: the file then counts as holding no
             // container.
             b[1] = 'v';
             return b;
         }(),
         false},
        {"header offset negative", patched(layout.TrailerOffset, -1), false},
        {"header offset past the end", patched(layout.TrailerOffset, static_cast<int32_t>(good.size())),
         false},
        {"header offset at the trailer", patched(layout.TrailerOffset, static_cast<int32_t>(good.size() - 4)),
         false},
        {"directory offset past the end", patched(layout.Field("DirectoryOffset"), 0x7FFFFFF0), true},
        {"directory offset negative", patched(layout.Field("DirectoryOffset"), -8), true},
        {"negative string length", patched(layout.Field("Title"), -2), true},
        {"string past the end", patched(layout.Field("Title"), 0x7FFFFFFF), true},
        {"entry count larger than the file", patched(layout.Field("EntryCount"), 0x7FFFFFFF), true},
        {"reserved field 38 set", patched(layout.Field("Reserved38"), 1), true},
        {"cut inside the directory",
         good.substr(0, layout.EntryOffsets[1] + 2) + good.substr(good.size() - 4), true},
    };
    // The last case keeps the file up to two bytes into the second entry and puts the four-byte
    // trailer back. The header is still found that way, and the fault lies in the directory alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Damage inside a book does not throw: the object exists, with IsLoaded false and the
        // reason in LoadError. Only a file that cannot be opened throws, as
        // BookFileThatCannotBeOpened shows.
        auto b = LoadBytes(c.bytes);
        EXPECT_FALSE(b->IsLoaded());
        EXPECT_FALSE(b->LoadError().empty());
        EXPECT_EQ(b->CarriesContainer(), c.carries);
    }
    // The unpatched bytes are the control: without it, a reader that always answered false would
    // pass half of the rows.
    EXPECT_TRUE(LoadBytes(good)->CarriesContainer());
    // Settings before the fault keep their values.
    auto b = LoadBytes(patched(layout.Field("Reserved38"), 1));
    EXPECT_EQ(b->Settings().Title, "Damaged");
}

// A damaged directory says which of its parts is wrong and where.
TEST(Container, DirectoryFaultsAreNamed) {
    pack::BookSpec bookSpec = SmallBook();
    pack::Layout layout;
    const std::string good = pack::BuildContainer(bookSpec, {}, &layout);
    auto patched = [&](uint64_t at, int32_t value) { return Patched(good, at, value); };
    // The ending that each of these messages has. The byte named is where the faulty length or
    // count is stored, not where the reading would have run past the end.
    auto at = [](uint64_t byte) { return " (at byte " + std::to_string(byte) + ")"; };
    const uint64_t count = layout.Field("EntryCount");
    // Index 1 is the second entry, which the messages count from one: "directory entry 2 of 3".
    const uint64_t second = layout.EntryOffsets.at(1);
    const uint64_t startPage = layout.Field("StartPage");
    const struct {
        const char* name;
        std::string bytes;
        // The whole text is compared, so a change of wording in the reader has to be made here
        // too. 0x7FFFFFFF, for example, appears in it as 2147483647.
        std::string error;
    } cases[] = {
        {"entry count larger than the file", patched(count, 0x7FFFFFFF),
         "directory entry count 2147483647 is more than the file can hold" + at(count)},
        {"an entry's length negative", patched(second, -1),
         "directory entry 2 of 3 has a negative path length" + at(second)},
        {"an entry's path past the end", patched(second, 0x7FFFFF00),
         "directory entry 2 of 3 runs past the end" + at(second)},
        {"start page's length negative", patched(startPage, -5),
         "start page has a negative length" + at(startPage)},
        {"start page past the end", patched(startPage, 1 << 20),
         "start page runs past the end" + at(startPage)},
    };
    for (const auto& c : cases) {
        auto b = LoadBytes(c.bytes);
        EXPECT_FALSE(b->IsLoaded()) << c.name;
        EXPECT_EQ(b->LoadError(), c.error) << c.name;
    }
}

TEST(Container, EveryTruncationOfTheHeaderIsRefused) {
    pack::BookSpec bookSpec = SmallBook();
    // The opening message adds a flagged string to the header, so the cuts also fall inside a text
    // that is stored only under a condition.
    bookSpec.ShowOpeningMessage = 1;
    bookSpec.OpeningMessage = "Welcome";
    pack::Layout layout;
    const std::string good = pack::BuildContainer(bookSpec, {}, &layout);
    // A container cut anywhere before its start page, with the trailer kept,
    // must be refused. (Cut later, the trailer's zeros read as an empty
    // start page, which is a sound container.)
    for (uint64_t cut = 0; cut < layout.Field("StartPage"); ++cut) {
        // The trailer holds 0 and the header stays at the start, so putting the trailer back keeps
        // it right for the shortened file.
        std::string bytes = good.substr(0, cut) + good.substr(good.size() - 4);
        auto b = LoadBytes(bytes);
        EXPECT_FALSE(b->IsLoaded()) << "cut at " << cut;
    }
}

TEST(Container, PayloadsThatDoNotDecode) {
    const struct {
        const char* name;
        std::function<void(pack::BookSpec&)> set;
    } cases[] = {
        {"skin is not a PNG",
         [](pack::BookSpec& s) {
             s.InterfaceKind = 1;
             // Given as plain text, this payload is deflated properly by the packer: unpacking
             // succeeds and the PNG decoder is what refuses it. The Raw cases below fail earlier,
             // in the unpacking.
             s.SkinImage = "GIF89a not a png";
         }},
        {"skin zlib damaged",
         [](pack::BookSpec& s) {
             s.InterfaceKind = 1;
             std::string z = pack::Deflate(Png(4, 4));
             // The check value is the end of a zlib stream, so the picture's data is intact and
             // only the comparison of the check can notice the damage.
             z[z.size() - 1] ^= 0x55; // the Adler-32 check
             s.SkinImage = pack::Payload::Raw(z);
         }},
        {"skin zlib cut short",
         [](pack::BookSpec& s) {
             s.InterfaceKind = 1;
             s.SkinImage = pack::Payload::Raw(pack::Deflate(Png(4, 4)).substr(0, 20));
         }},
        {"skin button image empty",
         [](pack::BookSpec& s) {
             s.InterfaceKind = 1;
             // The skin itself is sound, so the error can only come from the button. A skin button
             // must have a picture, whereas a toolbar button may do without a bitmap.
             s.SkinImage = Png(4, 4);
             s.SkinButtons = {{0, 0, 0, pack::Payload("")}};
         }},
        {"toolbar bitmap is a PNG",
         [](pack::BookSpec& s) {
             s.ToolbarVisible = 1;
             // A valid picture of the wrong kind: toolbar bitmaps are BMP files, and a PNG in
             // their place is refused.
             s.ToolbarButtons = {{0, pack::Payload(Png(2, 2))}};
         }},
        {"splash image damaged",
         [](pack::BookSpec& s) {
             s.SplashEnabled = 1;
             // 0x78 0x9C is a valid zlib header, so the fault is found only in the data after it.
             s.SplashImage = pack::Payload::Raw("\x78\x9C garbage");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pack::BookSpec bookSpec = SmallBook();
        c.set(bookSpec);
        auto b = Load(bookSpec);
        EXPECT_FALSE(b->IsLoaded());
        // The word is enough here, since the rest of the message depends on the kind of fault.
        EXPECT_NE(b->LoadError().find("picture"), std::string::npos) << b->LoadError();
    }
    // With the icon the error names the icon.
    pack::BookSpec bookSpec = SmallBook();
    bookSpec.BookIcon = std::string("not an icon");
    EXPECT_NE(Load(bookSpec)->LoadError().find("icon"), std::string::npos);
}

TEST(Container, ABadFontIsLeftOut) {
    const std::string fontA = "font A bytes", fontC = "font C bytes";
    std::string damaged = pack::Deflate("font B bytes");
    // The first two bytes are the zlib header; index 3 lies in the deflated data behind it.
    damaged[3] ^= 0x40;
    const struct {
        const char* name;
        pack::Payload bad;
    } cases[] = {
        {"damaged deflate data", pack::Payload::Raw(damaged)},
        {"cut short", pack::Payload::Raw(pack::Deflate(std::string(5000, 'x')).substr(0, 10))},
        {"not zlib at all", pack::Payload::Raw("plain text")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pack::BookSpec bookSpec = SmallBook();
        AddSentinels(bookSpec);
        // The bad font stands between two good ones. Font C can only come back if the reader
        // passes exactly over the bad stream, and the sentinels check the same for the fields
        // after the fonts.
        bookSpec.FontStreams = {fontA, c.bad, fontC};
        // Made before the book is loaded, because the warning is written during loading.
        testlog::LogLines log;
        auto b = Load(bookSpec);
        ExpectSentinels(*b);
        // ASSERT and not EXPECT: the lines below index into the list and must not run if it is
        // shorter. The good fonts move together, so font C is at index 1.
        ASSERT_EQ(b->Settings().FontStreams.size(), 2u);
        EXPECT_EQ(b->Settings().FontStreams[0], fontA);
        EXPECT_EQ(b->Settings().FontStreams[1], fontC);
        ASSERT_EQ(b->FontErrors().size(), 1u);
        // The author hears of it: the font's fault, on the log.
        const std::vector<std::string> warnings = log.Warnings();
        ASSERT_EQ(warnings.size(), 1u);
        // The log line must carry the same text as FontErrors, followed by the note that the font
        // was left out.
        EXPECT_NE(warnings[0].find(": " + b->FontErrors()[0] + " (left out)"), std::string::npos)
            << warnings[0];
        // Fonts are counted from 0 as stored, so the middle one of three is "font 1". rfind with
        // position 0 can only match at the start, which makes this a test of the prefix.
        EXPECT_EQ(b->FontErrors()[0].rfind("font 1: ", 0), 0u) << b->FontErrors()[0];
    }
}

TEST(Container, HostileFontCountEndsAtTheEndOfTheFile) {
    pack::BookSpec bookSpec = SmallBook();
    bookSpec.FontStreams = {std::string("one font")};
    pack::Layout layout;
    std::string bytes = pack::BuildContainer(bookSpec, {}, &layout);
    // The file claims 2147483647 fonts but holds one. Memory set aside from the count alone would
    // be enormous, so the reader must go by what is really there.
    pack::PutInt32(bytes, layout.Field("FontCount"), 0x7FFFFFFF);
    auto b = LoadBytes(bytes);
    // The fields after the fonts are read as fonts until the file ends; the
    // book cannot load, and this must be quick and small.
    EXPECT_FALSE(b->IsLoaded());
    // The few streams that could be read from the small file are the most that may be kept; the
    // bound is generous and only rules out growth with the claimed count.
    EXPECT_LT(b->Settings().FontStreams.size(), 64u);
}

TEST(Container, BookFileThatCannotBeOpened) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "container-cannot-open";
    // A run that was broken off may have left its pipe behind, and mkfifo fails on a name that
    // exists.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string pipe = folder / "pipe.book";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::string Path;
        // The system's own text for the error, which ends the message.
        std::string Reason;
    };
    const Case cases[] = {
        {"/nonexistent/book.file", "No such file or directory"},
        {folder, "Is a directory"},
        // A named pipe with no writer must not hold the reader in its open.
        {pipe, "Illegal seek"},
    };
    for (const Case& c : cases) {
        // The book is opened on a thread of its own, since opening a pipe for reading blocks until
        // someone opens it for writing. On this thread a reader that blocks would hang the whole
        // test run.
        auto opening = std::async(std::launch::async, [&c]() -> std::string {
            try {
                book::TBook b(c.Path);
                // Not a text any case expects, so a path that opens without an error fails the
                // comparison below.
                return "opened";
            } catch (const std::system_error& e) {
                return e.what();
            }
        });
        // Ten seconds is far more than a refusal needs, so running out of them means that the open
        // is stuck.
        if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the stuck open go on so that the test ends.
            int writer = ::open(c.Path.c_str(), O_WRONLY | O_NONBLOCK);
            // Opening the other end releases the waiting reader. O_NONBLOCK keeps this open from
            // blocking in turn: with no reader on the pipe it fails at once, and there is nothing
            // to close.
            if (writer >= 0)
                ::close(writer);
            ADD_FAILURE() << c.Path << ": the open did not return";
        }
        // get() waits for the thread, so the pipe is no longer in use when the folder is removed.
        // The message must name the path in quotes and then the system's reason, as main prints it
        // on the terminal.
        EXPECT_EQ(opening.get(), "Cannot open file \"" + c.Path + "\": " + c.Reason);
    }
    std::filesystem::remove_all(folder);
}

} // namespace
