// The toolbar's widgets on a real display: where the panel docks, the sizes
// and places the buttons get, their order, tooltips and tags, the band's
// colour and the pictures. The window stands in for the main window: a box
// holding the hidden panel and, after it, the page.

#include "book/Book.h"
#include "tests/book/BookFixture.h"
#include "tests/support/Pictures.h"
#include "tools/pack/Pack.h"
#include "viewer/Commands.h"
#include "viewer/Toolbar.h"
#include "viewer/ToolbarLayout.h"

#include <atk/atk.h>
#include <atkmm/object.h>
#include <chrono>
#include <cmath>
#include <functional>
#include <glibmm/spawn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/main.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>
#include <optional>
#include <string>
#include <vector>

namespace viewer {
namespace {

// Runs the main loop until the condition holds or the time is up, and returns which it was. The
// condition is tested before the clock, so one that already holds succeeds at once, and one met by
// the last iteration still counts. Iterations do not block, as a loop waiting for an event could
// sleep past the limit.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

// Lets the toolkit finish what is pending (layout, drawing) for a moment.
void Settle() {
    // There is no condition to wait for here, so the whole 150 ms are used even when nothing is
    // pending.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE);
}

// What a test needs to know of one toolbar button. Hint and Place are copies taken when Buttons()
// ran and go stale after a new layout; Widget is borrowed and valid only while the toolbar's
// widgets exist.
struct Button {
    std::string Hint;
    Gtk::Allocation Place;
    Gtk::Button* Widget;
};

// A window holding a toolbar built from settings.
class Toolbar {
public:
    // Defaults describe a raised, visible band at the top with 30 x 30 buttons in the button-face
    // colour, so a test names only what it changes.
    struct Settings {
        uint32_t Position = 0;
        bool Flat = false;
        int Width = 30, Height = 30;
        uint32_t Color = 0xFF00000F;
        std::vector<pack::ToolbarButtonSpec> Buttons{};
        bool Visible = true;
        int WindowWidth = 400;
    };

    // Fails the test (and returns) when the window does not come up.
    void Build(const Settings& s) {
        // The settings go through a loaded book and not straight to BuildToolbar. The ASSERT
        // macros return from the function they stand in, so Build has to stay void.
        pack::BookSpec bookSpec = booktest::SmallBook();
        bookSpec.ToolbarVisible = s.Visible;
        bookSpec.ToolbarPosition = s.Position;
        bookSpec.ToolbarFlat = s.Flat;
        bookSpec.ToolbarButtonWidth = s.Width;
        bookSpec.ToolbarButtonHeight = s.Height;
        bookSpec.ToolbarColor = static_cast<int32_t>(s.Color);
        bookSpec.ToolbarButtons = s.Buttons;
        book_ = booktest::Load(bookSpec);
        ASSERT_TRUE(book_->IsLoaded()) << book_->LoadError();

        // The panel starts as the main window has it, hidden and 26 high, the height that an
        // unknown edge keeps. Being exempt from show_all, it appears only if BuildToolbar shows
        // it; without that, the hidden-toolbar test would see a panel revealed by the show_all
        // below.
        panel_.set_size_request(-1, 26);
        panel_.set_no_show_all(true);
        panel_.hide();
        client_.pack_start(panel_, Gtk::PACK_SHRINK);
        client_.pack_start(page_, Gtk::PACK_EXPAND_WIDGET);
        window_.add(client_);
        window_.set_default_size(s.WindowWidth, 300);
        // The pointer stays off the window, so that no button is drawn hot.
        if (GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default()))
            gdk_device_warp(gdk_seat_get_pointer(seat), gdk_screen_get_default(), 0, 0);
        // Clicks are recorded as the sender's tag, in the order they arrive. The callback holds
        // this, so the fixture must stay where it is while its buttons live.
        BuildToolbar(client_, panel_, book_->Settings(),
                     [this](Gtk::Widget& sender) { clicks_.push_back(ControlTag(sender)); });
        window_.show_all();
        // An unallocated GTK widget reports a width of 1, so a larger page shows that the first
        // layout has been done. Sizes read earlier would be meaningless.
        ASSERT_TRUE(RunUntil([&] { return window_.get_mapped() && page_.get_allocated_width() > 1; }));
        Settle();
    }

    // The bar is the panel's first child; null means that no toolbar was built into it.
    Gtk::Widget* Bar() {
        auto children = panel_.get_children();
        return children.empty() ? nullptr : children.front();
    }

    std::vector<Button> Buttons() {
        std::vector<Button> out;
        auto* bar = dynamic_cast<Gtk::Container*>(Bar());
        if (!bar)
            return out;
        // Takes the bar's children in their own order and passes over those that are not buttons,
        // so positions in the result can be compared with the stored list.
        for (Gtk::Widget* w : bar->get_children())
            if (auto* b = dynamic_cast<Gtk::Button*>(w))
                out.push_back({b->get_tooltip_text(), b->get_allocation(), b});
        return out;
    }

    // The panel's place among the client area's children.
    int PanelIndex() {
        auto children = client_.get_children();
        for (size_t i = 0; i < children.size(); ++i)
            if (children[i] == &panel_)
                return static_cast<int>(i);
        return -1;
    }

    // A pixel of the toolbar as drawn, 0xRRGGBB.
    uint32_t BarPixel(int x, int y) {
        Gtk::Widget* bar = Bar();
        const int w = bar->get_allocated_width(), h = bar->get_allocated_height();
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(surface);
        gtk_widget_draw(bar->gobj(), cr);
        cairo_destroy(cr);
        // Cairo requires a flush before the pixels are read directly. Rows are stride bytes apart,
        // and the top byte of an RGB24 pixel is undefined, which is why it is masked off.
        cairo_surface_flush(surface);
        const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        const uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
        cairo_surface_destroy(surface);
        return pixel;
    }

    // Declared before the widgets and therefore destroyed after them, so the settings the toolbar
    // was built from outlast it.
    std::unique_ptr<book::TBook> book_;
    Gtk::Window window_;
    Gtk::Box client_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box panel_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::DrawingArea page_;
    std::vector<int> clicks_;
};

// A button without a bitmap of its own, which gets the built-in picture.
pack::ToolbarButtonSpec Command(uint32_t kind) {
    return {kind, std::nullopt};
}

TEST(Toolbar, StandsInStoredOrderWithHintsTagsAndTheBookSizes) {
    Toolbar t;
    // Six codes give five buttons: 7 is no command and leaves no gap, while the second Back stays.
    // The buttons start at x = 5, 36, 67, 98 and 129.
    t.Build({.Buttons = {Command(4), Command(0), Command(1), Command(6), Command(7), Command(0)}});
    const std::vector<Button> buttons = t.Buttons();
    ASSERT_EQ(buttons.size(), 5u) << "only the code without a command is left out";
    const char* hints[] = {"Home", "Back", "Forward", "Print", "Back"};
    for (size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i].Hint, hints[i]) << i;
        // Raised at the top: indent 4 and border 1; buttons 31 x 30.
        EXPECT_EQ(buttons[i].Place.get_x(), 5 + 31 * static_cast<int>(i)) << i;
        EXPECT_EQ(buttons[i].Place.get_y(), 1) << i;
        EXPECT_EQ(buttons[i].Place.get_width(), 31) << i;
        EXPECT_EQ(buttons[i].Place.get_height(), 30) << i;
        EXPECT_TRUE(buttons[i].Widget->get_can_focus()) << "F6 and the arrows reach it";
        EXPECT_FALSE(buttons[i].Widget->get_focus_on_click()) << "a click leaves the keyboard with the page";
        buttons[i].Widget->clicked();
    }
    // A button's tag is the bitwise complement of its command code, so Home (4) reports -5 and
    // Back (0) reports -1. clicked() runs the handler directly, so the list is complete without
    // running the main loop.
    EXPECT_EQ(t.clicks_, (std::vector<int>{~4, ~0, ~1, ~6, ~0}));
    EXPECT_EQ(t.panel_.get_allocated_height(), 38);
    EXPECT_EQ(t.panel_.get_allocated_width(), 400);
    EXPECT_EQ(buttons[0].Widget->get_relief(), Gtk::RELIEF_NORMAL);
}

TEST(Toolbar, DocksToEachEdge) {
    struct Case {
        uint32_t position;
        bool flat;
        int index;                     // the panel's place in the client area
        Gtk::Orientation clientLayout; // how the client area lays the panel and page out
        int width, height;             // the panel's size (-1: the window's)
        int firstX, firstY, nextX, nextY;
    };
    // The first button stands at indent + border across and at border down: flat at the top gives
    // 1 + 2 = 3 and 2, raised at the bottom 4 + 1 = 5 and 1. The next is 31 to the right in a
    // horizontal band and 30 lower in a vertical one. Position 9 is no edge and keeps the 26-pixel
    // band without indent or border.
    const Case cases[] = {
        {0, true, 0, Gtk::ORIENTATION_VERTICAL, -1, 38, 3, 2, 34, 2},
        {1, true, 0, Gtk::ORIENTATION_HORIZONTAL, 40, -1, 3, 2, 3, 32},
        {1, false, 0, Gtk::ORIENTATION_HORIZONTAL, 40, -1, 3, 1, 3, 31},
        {2, false, 1, Gtk::ORIENTATION_HORIZONTAL, 40, -1, 5, 1, 5, 31},
        {3, false, 1, Gtk::ORIENTATION_VERTICAL, -1, 38, 5, 1, 36, 1},
        {9, false, 0, Gtk::ORIENTATION_VERTICAL, -1, 26, 0, 0, 31, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position) + (c.flat ? " flat" : " raised"));
        Toolbar t;
        t.Build({.Position = c.position, .Flat = c.flat, .Buttons = {Command(0), Command(1), Command(9)}});
        // Docking right or bottom moves the panel behind the page, and docking at a side turns the
        // client box horizontal. Index and orientation together fix the edge, so both are checked.
        EXPECT_EQ(t.PanelIndex(), c.index);
        EXPECT_EQ(t.client_.get_orientation(), c.clientLayout);
        EXPECT_EQ(t.panel_.get_allocated_width(), c.width < 0 ? t.client_.get_allocated_width() : c.width);
        EXPECT_EQ(t.panel_.get_allocated_height(),
                  c.height < 0 ? t.client_.get_allocated_height() : c.height);
        const std::vector<Button> b = t.Buttons();
        ASSERT_EQ(b.size(), 3u);
        EXPECT_EQ(b[0].Place.get_x(), c.firstX);
        EXPECT_EQ(b[0].Place.get_y(), c.firstY);
        EXPECT_EQ(b[1].Place.get_x(), c.nextX);
        EXPECT_EQ(b[1].Place.get_y(), c.nextY);
        EXPECT_EQ(b[0].Widget->get_relief(), c.flat ? Gtk::RELIEF_NONE : Gtk::RELIEF_NORMAL);
    }
}

TEST(Toolbar, WrapsRowsItCannotShowWithoutWideningTheWindow) {
    Toolbar t;
    // Five buttons in a row need 5 + 5 x 31 = 160 pixels. A bar that asked GTK for that much as
    // its minimum would push the window beyond 120.
    t.Build({.Buttons = {Command(0), Command(1), Command(2), Command(3), Command(4)}, .WindowWidth = 120});
    EXPECT_EQ(t.window_.get_allocated_width(), 120);
    const std::vector<Button> b = t.Buttons();
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(b[2].Place.get_x(), 67);
    EXPECT_EQ(b[3].Place.get_x(), 5); // 98 + 31 would cross the border at 119
    // The second row starts one button height down, at 1 + 30, while the panel keeps the 38 pixels
    // of a single row and does not grow into the page.
    EXPECT_EQ(b[3].Place.get_y(), 31);
    EXPECT_EQ(t.panel_.get_allocated_height(), 38);
}

// The theme's background, as the theme names it for every widget.
uint32_t ThemeBackground(Gtk::Widget& widget) {
    Gdk::RGBA c;
    EXPECT_TRUE(widget.get_style_context()->lookup_color("theme_bg_color", c));
    // Rounds to the nearest byte instead of truncating, because the result is compared for
    // equality with a drawn pixel.
    const auto byte = [](double v) { return static_cast<uint32_t>(std::lround(v * 255)); };
    return byte(c.get_red()) << 16 | byte(c.get_green()) << 8 | byte(c.get_blue());
}

TEST(Toolbar, WithoutButtonsIsABandOfTheBookColour) {
    struct Case {
        uint32_t color;
        uint32_t rgb;
    };
    // The author's colours stand as set; a system colour other than the
    // desktop's surfaces keeps its classic value.
    for (const Case& c :
         {Case{0x000000FF, 0xFF0000}, Case{0x00804020, 0x204080}, Case{0xFF00000D, 0x0A246A}}) {
        Toolbar t;
        // No buttons are stored, yet the bar must still exist and fill the band. Its height is 20
        // + 8 = 28, so row 27 below is the last one and the colour is checked right into the
        // corner.
        t.Build({.Position = 3, .Width = 20, .Height = 20, .Color = c.color});
        EXPECT_EQ(t.panel_.get_allocated_height(), 28);
        ASSERT_NE(t.Bar(), nullptr);
        EXPECT_EQ(t.BarPixel(10, 10), c.rgb) << std::hex << c.color;
        EXPECT_EQ(t.BarPixel(t.Bar()->get_allocated_width() - 1, 27), c.rgb) << std::hex << c.color;
    }
}

TEST(Toolbar, TheButtonFaceIsTheThemesBackgroundLightAndDark) {
    Toolbar t;
    t.Build({.Position = 3, .Width = 20, .Height = 20, .Buttons = {Command(4)}});
    ASSERT_NE(t.Bar(), nullptr);
    const uint32_t light = ThemeBackground(*t.Bar());
    // The single button is at the left, so a point near the right end shows the bare band.
    EXPECT_EQ(t.BarPixel(t.Bar()->get_allocated_width() - 2, 2), light);
    // The desktop turns dark while the book is open: the band follows.
    auto settings = Gtk::Settings::get_default();
    // This setting belongs to the whole process, so it is put back to false before the test ends;
    // otherwise later tests would draw with the dark theme.
    settings->property_gtk_application_prefer_dark_theme() = true;
    Settle();
    const uint32_t dark = ThemeBackground(*t.Bar());
    settings->property_gtk_application_prefer_dark_theme() = false;
    Settle();
    const auto luma = [](uint32_t p) { return (p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF); };
    // The sums run from 0 to 765. A clear gap proves that the theme really changed; if both
    // colours were equal, the dark comparison below would pass even for a band that never
    // followed. Adding to the dark side avoids an unsigned subtraction that could wrap.
    EXPECT_LT(luma(dark) + 200, luma(light)) << std::hex << dark << " against " << light;
    settings->property_gtk_application_prefer_dark_theme() = true;
    Settle();
    EXPECT_EQ(t.BarPixel(t.Bar()->get_allocated_width() - 2, 2), dark);
    settings->property_gtk_application_prefer_dark_theme() = false;
    Settle();
}

TEST(Toolbar, HiddenLeavesTheWholeWindowToThePage) {
    Toolbar t;
    t.Build({.Buttons = {Command(0)}, .Visible = false});
    EXPECT_FALSE(t.panel_.get_visible());
    // Equal heights show that the hidden panel does not hold back its 26 pixels.
    EXPECT_EQ(t.page_.get_allocated_height(), t.client_.get_allocated_height());
}

TEST(Toolbar, ShowsTheAuthorsBitmapWithItsTransparentColourCut) {
    // A flat button, so that the band shows through the cut-out parts: a
    // blue square on white, white being the lower-left pixel's colour.
    std::vector<uint32_t> px(48 * 48, 0xFFFFFF);
    for (int y = 12; y < 36; ++y)
        for (int x = 12; x < 36; ++x)
            px[y * 48 + x] = 0x0000FF;
    Toolbar t;
    t.Build(
        {.Flat = true, .Color = 0x0000FF00, .Buttons = {{5, testsupport::MakeBmp(48, 48, px)}, Command(5)}});
    const std::vector<Button> b = t.Buttons();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].Hint, "Find");
    // The button's picture is centred: 24 x 24 in 31 x 30.
    const int left = b[0].Place.get_x() + (31 - 24) / 2, top = b[0].Place.get_y() + (30 - 24) / 2;
    // The 48-pixel bitmap is halved, so the blue square covers 6 to 17 of the picture. Offset 12
    // is inside it and offset 2 is in the white margin, where the green band must show.
    EXPECT_EQ(t.BarPixel(left + 12, top + 12), 0x0000FFu) << "the square, shrunk to half";
    EXPECT_EQ(t.BarPixel(left + 2, top + 2), 0x00FF00u) << "white is cut out";
    // The second Find button keeps the built-in magnifier, which is not blue.
    const int left2 = b[1].Place.get_x() + (31 - 24) / 2;
    EXPECT_NE(t.BarPixel(left2 + 12, top + 12), 0x0000FFu);
    b[0].Widget->clicked();
    EXPECT_EQ(t.clicks_, (std::vector<int>{~5}));
}

bool HasState(Gtk::Widget& widget, AtkStateType state) {
    // The call returns a state set with a reference that the caller owns, so it is read first and
    // then released.
    AtkStateSet* states = atk_object_ref_state_set(widget.get_accessible()->gobj());
    const bool has = atk_state_set_contains_state(states, state);
    g_object_unref(states);
    return has;
}

// Real keys through the X server to the focused window.
void Keys(const std::string& keys) {
    int status = 0;
    Glib::spawn_command_line_sync("xdotool key " + keys, nullptr, nullptr, &status);
    EXPECT_EQ(status, 0) << keys;
}

TEST(Toolbar, TellsAccessibilityToolsEveryButtonsNameWhatItDoesAndWhetherItWorks) {
    // These codes all have commands; 7 is left out, so button i belongs to codes[i] and the two
    // lists can be walked together.
    const unsigned codes[] = {0, 1, 2, 3, 4, 5, 6, 8, 9};
    Toolbar t;
    Toolbar::Settings settings;
    for (unsigned code : codes)
        settings.Buttons.push_back(Command(code));
    t.Build(settings);
    ASSERT_NE(t.Bar(), nullptr);
    EXPECT_EQ(atk_object_get_role(t.Bar()->get_accessible()->gobj()), ATK_ROLE_TOOL_BAR);
    std::vector<Button> b = t.Buttons();
    ASSERT_EQ(b.size(), std::size(codes));
    for (size_t i = 0; i < b.size(); ++i) {
        SCOPED_TRACE(b[i].Hint);
        Glib::RefPtr<Atk::Object> accessible = b[i].Widget->get_accessible();
        // The picture-only button has the name the tooltip shows.
        EXPECT_EQ(atk_object_get_role(accessible->gobj()), ATK_ROLE_PUSH_BUTTON);
        EXPECT_EQ(accessible->get_name(), std::string(book::CommandName(codes[i])));
        EXPECT_EQ(accessible->get_description(), std::string(CommandDescription(codes[i])));
        EXPECT_TRUE(HasState(*b[i].Widget, ATK_STATE_SENSITIVE));
        EXPECT_TRUE(HasState(*b[i].Widget, ATK_STATE_FOCUSABLE));
    }

    // The strongest contrast of a button's picture against the band: the
    // theme's icons are drawn in its text colour, greyed ones fainter.
    const uint32_t band = t.BarPixel(t.Bar()->get_allocated_width() - 2, 2);
    // Adds up the differences of the three colour channels for each pixel of the 24 x 24 picture
    // area and keeps the largest sum, between 0 and 765. The channels are made signed first, as
    // unsigned differences would wrap.
    const auto ink = [&t, band](const Button& button) {
        int most = 0;
        const int left = button.Place.get_x() + (31 - 24) / 2, top = button.Place.get_y() + (30 - 24) / 2;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                const uint32_t p = t.BarPixel(left + x, top + y);
                int d = 0;
                for (int shift : {16, 8, 0})
                    d += std::abs(static_cast<int>(p >> shift & 0xFF) -
                                  static_cast<int>(band >> shift & 0xFF));
                most = std::max(most, d);
            }
        return most;
    };
    const int drawn = ink(b[0]);
    EXPECT_GT(drawn, 300) << "Back's arrow";

    // Nowhere to go back: Back (and only Back) is off, greyed and told so.
    EnableCommandButtons(t.client_, book::cmdBack, false);
    Settle();
    EXPECT_FALSE(b[0].Widget->get_sensitive());
    EXPECT_FALSE(HasState(*b[0].Widget, ATK_STATE_SENSITIVE));
    EXPECT_FALSE(HasState(*b[0].Widget, ATK_STATE_ENABLED));
    EXPECT_LT(ink(b[0]), drawn - 120) << "greyed";
    EXPECT_TRUE(b[1].Widget->get_sensitive());
    EXPECT_GT(ink(b[1]), 300);
    EnableCommandButtons(t.client_, book::cmdBack, true);
    Settle();
    EXPECT_TRUE(HasState(*b[0].Widget, ATK_STATE_SENSITIVE));
    // Exact equality holds because the same widget is drawn again in its first state, with no
    // animation running and the pointer away from the window.
    EXPECT_EQ(ink(b[0]), drawn);
}

TEST(Toolbar, TheKeyboardWalksTheButtonsAndRunsOne) {
    Toolbar t;
    t.Build({.Buttons = {Command(0), Command(1), Command(4), Command(8), Command(9)}});
    std::vector<Button> b = t.Buttons();
    ASSERT_EQ(b.size(), 5u);
    t.window_.present();
    // xdotool types into whichever window has the focus, so the test cannot go on until this one
    // has it.
    ASSERT_TRUE(RunUntil([&] { return t.window_.has_toplevel_focus(); }));
    // Waits for the focus instead of reading it once, since a key sent through the X server
    // arrives some time later.
    const auto focusIs = [&](size_t i) { return RunUntil([&] { return b[i].Widget->has_focus(); }); };

    EnableCommandButtons(t.client_, book::cmdBack, false);
    ASSERT_TRUE(FocusCommandButtons(t.client_));
    EXPECT_TRUE(focusIs(1)) << "the first button that can take it";
    struct Step {
        const char* keys;
        size_t focus;
    };
    // Each step starts where the last one ended, beginning at button 1. Button 0 is off, so Right
    // from 4 goes to 1 and Left from 1 goes to 4, and Home means 1. Up and Down act like Left and
    // Right, and the walk ends on button 3.
    const Step steps[] = {{"Right", 2}, {"Down", 3}, {"End", 4},  {"Right", 1}, {"Left", 4},
                          {"Up", 3},    {"Home", 1}, {"Left", 4}, {"Left", 3}};
    for (const Step& step : steps) {
        Keys(step.keys);
        EXPECT_TRUE(focusIs(step.focus)) << step.keys << " to " << step.focus;
    }
    // The page took the keyboard; F6 brings it back to the button it left.
    t.page_.set_can_focus(true);
    t.page_.grab_focus();
    ASSERT_TRUE(FocusCommandButtons(t.client_));
    EXPECT_TRUE(focusIs(3));

    Keys("Return");
    // Waits for the first click before sending more keys. Return runs button 3 (code 8); then Left
    // moves to button 2 and space runs it (code 4).
    ASSERT_TRUE(RunUntil([&] { return t.clicks_.size() == 1; }));
    Keys("Left space");
    ASSERT_TRUE(RunUntil([&] { return t.clicks_.size() == 2; }));
    EXPECT_EQ(t.clicks_, (std::vector<int>{~8, ~4}));

    // A focused button that turns off hands the focus on.
    EnableCommandButtons(t.client_, book::cmdBack, true);
    Keys("Home");
    EXPECT_TRUE(focusIs(0));
    // Back has the focus at this moment. Once insensitive it could no longer take keys, so the
    // focus has to move to button 1 or the keyboard user would be stranded.
    EnableCommandButtons(t.client_, book::cmdBack, false);
    EXPECT_TRUE(focusIs(1));
    // The window must name the same widget as its focus, not just the button itself.
    EXPECT_EQ(t.window_.get_focus(), b[1].Widget);
}

TEST(BuiltInPicture, DrawsEveryCommandSharplyAtEachScale) {
    std::vector<std::string> seen;
    for (unsigned code : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 11u}) {
        for (int scale : {1, 2}) {
            auto p = BuiltInPicture(code, scale);
            ASSERT_TRUE(p) << code;
            EXPECT_EQ(p->get_width(), 24 * scale) << code;
            EXPECT_EQ(p->get_height(), 24 * scale) << code;
            ASSERT_TRUE(p->get_has_alpha());
            int opaque = 0, clear = 0;
            for (int y = 0; y < p->get_height(); ++y)
                for (int x = 0; x < p->get_width(); ++x) {
                    // Four bytes a pixel with alpha last; rows are found by the rowstride, which
                    // may be larger than the width needs.
                    const guint8 a = p->get_pixels()[y * p->get_rowstride() + x * 4 + 3];
                    opaque += a == 255;
                    clear += a == 0;
                }
            // A tenth of the area must be fully opaque: more than 57 pixels at scale 1 and more
            // than 230 at scale 2. A picture that is merely faint or blurred would fall short.
            EXPECT_GT(opaque, 24 * 24 * scale * scale / 10) << code << " draws something solid";
            EXPECT_GT(clear, 0) << code << " leaves the band showing around it";
            // Pictures are compared at one scale only, where all have the same size and a byte
            // comparison is meaningful.
            if (scale == 1) {
                std::string bytes(reinterpret_cast<const char*>(p->get_pixels()), p->get_rowstride() * 24);
                for (const std::string& other : seen)
                    EXPECT_NE(bytes, other) << code << " has a picture of its own";
                seen.push_back(bytes);
            }
        }
    }
    // Codes 7 and 12 have no picture and give an empty result, so a caller has to check before
    // drawing.
    EXPECT_FALSE(BuiltInPicture(7, 1));
    EXPECT_FALSE(BuiltInPicture(12, 1));
}

} // namespace
} // namespace viewer

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Has to come before GTK is initialised, which opens the display. The tests send keys with
    // xdotool and so need the X11 backend.
    gdk_set_allowed_backends("x11");
    // The checking form returns false when no display can be opened, where gtk_init would end the
    // program, so the reason can be printed and a failure returned.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "toolbar widget tests: no display\n");
        return 1;
    }
    // GTK was started through its C interface, so gtkmm's wrapper types have to be registered by
    // hand before the first gtkmm object is used, which is the settings object below.
    Gtk::Main::init_gtkmm_internals();
    // The theme's state changes fade in; a drawing taken at once shows the end.
    Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
    return RUN_ALL_TESTS();
}
