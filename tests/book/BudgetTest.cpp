// The book's budget over all its items: texts cut, fonts, pictures and
// buttons past their room left out, each kind of loss one line, and the
// container still loaded; a picture over the pixel limit is refused.
#include "BookFixture.h"
#include "tests/support/BigPictures.h"
#include "tests/support/Pictures.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using booktest::Load;
using booktest::SmallBook;

// One stored font stream, made once: 64 MiB of zeros.
const pack::Payload& BigFont() {
    // Made at the first call and shared after that, since deflating 64 MiB takes time. Zeros pack
    // down to very little, so the container stays small while its font unpacks to exactly 64 << 20
    // = 67108864 bytes.
    static const pack::Payload font =
        pack::Payload::Raw(pack::Deflate(std::string(size_t{64} << 20, '\0'), 1));
    return font;
}

// A PNG of one colour; with rows, its image data stops after them (enough
// for a picture that is never decoded).
pack::Payload SolidPicture(uint32_t w, uint32_t h, int type = 6, uint32_t rows = UINT32_MAX) {
    // Raw stores the bytes as given, so the PNG is deflated here first. A plain Payload would be
    // deflated when packed.
    return pack::Payload::Raw(pack::Deflate(testsupport::SolidPng(w, h, type, rows), 1));
}

// `set` changes a fresh SmallBook before it is packed; `loaded` and `losses` are compared next,
// and `check` then looks at the settings that were read.
struct BudgetCase {
    const char* name;
    std::function<void(pack::BookSpec&)> set;
    bool loaded;
    size_t losses; // lines
    std::function<void(const book::TBook&)> check;
};

TEST(LoadBudget, HostileBooksLoseTheirExtras) {
    const BudgetCase cases[] = {
        {"a sound book loses nothing", [](pack::BookSpec&) {}, true, 0,
         [](const book::TBook& b) { EXPECT_EQ(b.Settings().Title, "Small book"); }},
        {"texts cut to 64 KiB, messages to 1 MiB",
         [](pack::BookSpec& s) {
             // 100 << 10 is 102400 bytes, over the limit of 65536; the website below has exactly
             // 65536 and must pass uncut. Three strings are cut in all, but the title and the
             // description share one line of loss, so two lines are expected.
             s.Title = std::string(100 << 10, 'T');
             s.AuthorWebsite = std::string(64 << 10, 'w');
             s.Description = std::string(8 << 20, 'd');
             s.ShowOpeningMessage = s.ShowClosingMessage = 1;
             s.OpeningMessage = std::string(3 << 20, 'o');
             // A short message after the one that is cut must arrive whole: the reader has to step
             // over the rest of the long one.
             s.ClosingMessage = "Bye";
         },
         true, 2,
         [](const book::TBook& b) {
             EXPECT_EQ(b.Settings().Title, std::string(64 << 10, 'T'));
             EXPECT_EQ(b.Settings().AuthorWebsite.size(), size_t{64} << 10);
             EXPECT_EQ(b.Settings().Description.size(), size_t{64} << 10);
             EXPECT_EQ(b.Settings().OpeningMessage, std::string(1 << 20, 'o'));
             EXPECT_EQ(b.Settings().ClosingMessage, "Bye");
         }},
        {"at most 256 fonts", [](pack::BookSpec& s) { s.FontStreams.assign(50000, pack::Payload("f")); },
         true, 1,
         [](const book::TBook& b) {
             // 50000 fonts of one byte are far below the limit in bytes, so here only the count
             // can stop them.
             EXPECT_EQ(b.Settings().FontStreams.size(), 256u);
             EXPECT_EQ(b.Settings().FontStreams.back(), "f");
         }},
        {"fonts 64 MiB in all",
         [](pack::BookSpec& s) {
             // The first font fills the 64 MiB exactly. Nothing is left for the other 29, nor for
             // the few bytes of the small font after them.
             s.FontStreams.assign(30, BigFont());
             s.FontStreams.push_back(pack::Payload("small"));
         },
         true, 1,
         [](const book::TBook& b) {
             ASSERT_EQ(b.Settings().FontStreams.size(), 1u);
             EXPECT_EQ(b.Settings().FontStreams[0].size(), size_t{64} << 20);
             // A font left out for want of room is a loss of the budget, not a fault of the font,
             // so it must not appear among the font errors.
             EXPECT_TRUE(b.FontErrors().empty());
         }},
        {"pictures 64 MiB in all: the skin and two of four buttons",
         [](pack::BookSpec& s) {
             s.InterfaceKind = 1;
             // At four bytes a pixel, 2048 x 2048 makes 16 MiB a picture; the four buttons below
             // carry this same picture again.
             s.SkinImage = SolidPicture(2048, 2048);
             for (int i = 0; i < 4; ++i)
                 s.SkinButtons.push_back({9, i, i, s.SkinImage});
         },
         true, 1,
         [](const book::TBook& b) {
             EXPECT_EQ(b.Settings().SkinImage.Width(), 2048);
             ASSERT_EQ(b.Settings().SkinButtons.size(), 4u);
             // All four buttons stay in the list, each at its own index; those past the room only
             // have an empty image. Index 1 is the last one that still gets its picture.
             EXPECT_FALSE(b.Settings().SkinButtons[1]->Image.Empty());
             EXPECT_TRUE(b.Settings().SkinButtons[2]->Image.Empty());
             EXPECT_TRUE(b.Settings().SkinButtons[3]->Image.Empty());
         }},
        {"a picture whose decoding would not fit is left out undecoded",
         [](pack::BookSpec& s) {
             s.SplashEnabled = 1;
             // 4096 x 4000 pixels at four bytes are 65536000 bytes, just under 67108864, so it is
             // the need of the decoding that exceeds the room, not the finished picture alone.
             // With only 16 rows of data stored, the picture is not meant to be decoded at all.
             s.SplashImage = SolidPicture(4096, 4000, 2, 16);
         },
         true, 1, [](const book::TBook& b) { EXPECT_TRUE(b.Settings().SplashImage.Empty()); }},
        {"at most 4096 buttons",
         [](pack::BookSpec& s) {
             s.ToolbarVisible = 1;
             // Only the last of the 5000 buttons has a bitmap, and it lies past the 4096 kept. The
             // reader must still step over that bitmap, or the fields behind it would shift and
             // the page count below would be wrong.
             s.ToolbarButtons.assign(5000, pack::ToolbarButtonSpec{1, {}});
             s.ToolbarButtons.back().Bitmap =
                 pack::Payload(testsupport::MakeBmp(2, 2, testsupport::Fill(2, 2, 0)));
         },
         true, 1, [](const book::TBook& b) { EXPECT_EQ(b.Settings().ToolbarButtons.size(), 4096u); }},
        {"a skin over the pixel limit is refused",
         [](pack::BookSpec& s) {
             s.InterfaceKind = 1;
             // 900 million pixels. Unlike a picture that merely finds no room, this one makes the
             // whole book fail, so no loss is counted and the reason stands in LoadError.
             s.SkinImage = SolidPicture(30000, 30000, 6, 16);
         },
         false, 0,
         [](const book::TBook& b) { EXPECT_NE(b.LoadError().find("too large"), std::string::npos); }},
    };
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from its own SmallBook, so no setting carries over from the case
        // before.
        pack::BookSpec fixture = SmallBook();
        c.set(fixture);
        auto b = Load(fixture);
        EXPECT_EQ(b->IsLoaded(), c.loaded) << b->LoadError();
        EXPECT_EQ(b->BudgetLosses().size(), c.losses);
        c.check(*b);
        if (c.loaded) {
            // The directory is read after the settings, so SmallBook's three pages show that
            // leaving items out did not lose the reader's place. A book that failed has no count
            // to rely on.
            EXPECT_EQ(b->Pages().PageCount(), 3u);
        }
    }
}

} // namespace
