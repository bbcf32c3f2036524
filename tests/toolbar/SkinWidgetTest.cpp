// The skin's widgets on a real display, with a real browser: the window's
// size and frame, which buttons are shown where, their tooltips, tags and
// pointer, and the browser's place over the skin.

#include "book/Book.h"
#include "browser/Browser.h"
#include "tests/book/BookFixture.h"
#include "tests/support/Pictures.h"
#include "tools/pack/Pack.h"
#include "viewer/Commands.h"
#include "viewer/Skin.h"
#include "viewer/ToolbarLayout.h"

#include <atk/atk.h>
#include <atkmm/object.h>
#include <chrono>
#include <functional>
#include <glibmm/spawn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/layout.h>
#include <gtkmm/window.h>
#include <string>
#include <vector>

namespace viewer {
namespace {

// The tests build a small book with a drawn skin, load it, lay its widgets over a real browser and
// then compare what GTK and ATK report with the numbers put into the book. SkinWindow does the
// building and turns the main loop until the layout has come to rest, so a test can read sizes as
// soon as it has one. Button presses come back through the callback given to BuildSkin and pile up
// in clicks as tags. Handler failures reported by the browser are ignored by this delegate.
class NoDelegate : public browser::TBrowserDelegate {
    void BrowserHandlerFailed(std::exception_ptr) override {}
};

struct SkinWindow {
    // The callback made here keeps this, so the object must stay in place while its buttons can
    // still be pressed.
    SkinWindow(bool noContextMenu, bool noPrint, int width = 60, int height = 40) {
        pack::BookSpec bookSpec = booktest::SmallBook();
        bookSpec.InterfaceKind = 1;
        std::vector<uint32_t> px(static_cast<size_t>(width) * height, 0xFF405060);
        px[0] = 0x00000000; // one hole, in the corner
        bookSpec.SkinImage = testsupport::MakePng(width, height, px);
        // Left, top, right and bottom, not a size: 45 - 5 gives the width of 40 and 35 - 15 the
        // height of 20 that the first test expects.
        bookSpec.BrowserRect = {5, 15, 45, 35};
        bookSpec.DisableContextMenu = noContextMenu;
        bookSpec.DisablePrint = noPrint;
        const auto picture = [](int w, int h) {
            return testsupport::MakePng(w, h, testsupport::Fill(w, h, 0xFFC02020));
        };
        // Each entry is a command code, a position and a picture, and the picture gives the button
        // its size. The last one ends at 70, 50, outside the default skin of 60 x 40.
        bookSpec.SkinButtons = {
            {6, 2, 2, picture(10, 10)},
            {9, 20, 2, picture(12, 8)},
            {7, 40, 2, picture(6, 6)},    // no command: not shown
            {8, 50, 30, picture(20, 20)}, // reaching past the skin's edge
        };
        book = booktest::Load(bookSpec);
        EXPECT_TRUE(book->IsLoaded()) << book->LoadError();
        client.pack_start(Browser.Widget(), Gtk::PACK_EXPAND_WIDGET);
        window.add(client);
        // The browser goes in as a child of client, and afterwards its parent is the Gtk::Layout
        // that holds the buttons too; Buttons and the first test find that layout through it.
        BuildSkin(window, client, Browser, book->Settings(),
                  [this](Gtk::Widget& sender) { clicks.push_back(ControlTag(sender)); });
        window.show_all();
        // A widget that has not been laid out yet reports a width of 1, so a larger one shows that
        // the layout has reached the browser. When time runs out the constructor just goes on, and
        // the tests' own checks fail.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(window.get_mapped() && Browser.Widget().get_allocated_width() > 1) &&
               std::chrono::steady_clock::now() < end)
            g_main_context_iteration(nullptr, FALSE);
        // The first real allocation need not be the last, so later resizes get a moment to arrive.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        while (std::chrono::steady_clock::now() < settle)
            g_main_context_iteration(nullptr, FALSE);
    }

    // The browser shares the layout and is kept out by the widget name. The tests index the result
    // by the order of SkinButtons, less those not shown.
    std::vector<Gtk::Widget*> Buttons() {
        std::vector<Gtk::Widget*> out;
        auto* area = dynamic_cast<Gtk::Layout*>(Browser.Widget().get_parent());
        if (area)
            for (Gtk::Widget* w : area->get_children())
                if (w->get_name() == "SkinButton")
                    out.push_back(w);
        return out;
    }

    // Members are destroyed from the last to the first: the widgets go before the browser, and the
    // browser before its delegate and the book.
    std::unique_ptr<book::TBook> book;
    NoDelegate delegate;
    browser::TBrowser Browser{delegate};
    Gtk::Window window;
    Gtk::Box client{Gtk::ORIENTATION_VERTICAL};
    std::vector<int> clicks;
};

TEST(Skin, GivesTheWindowTheSkinsSizeButtonsAndBrowser) {
    SkinWindow s(true, false);
    EXPECT_FALSE(s.window.get_decorated());
    EXPECT_EQ(s.window.get_allocated_width(), 60);
    EXPECT_EQ(s.window.get_allocated_height(), 40);

    // The browser in its rectangle, over the skin and the buttons, without
    // a border.
    const Gtk::Allocation view = s.Browser.Widget().get_allocation();
    EXPECT_EQ(view.get_x(), 5);
    EXPECT_EQ(view.get_y(), 15);
    EXPECT_EQ(view.get_width(), 40);
    EXPECT_EQ(view.get_height(), 20);
    EXPECT_TRUE(s.Browser.ViewFlags() & browser::ViewNoBorder);
    auto* area = dynamic_cast<Gtk::Layout*>(s.Browser.Widget().get_parent());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->get_children().back(), &s.Browser.Widget());

    // Print stays although the context menu is banned.
    const std::vector<Gtk::Widget*> buttons = s.Buttons();
    // An assertion, since the loop below uses the same index for the expected table.
    ASSERT_EQ(buttons.size(), 3u);
    struct Expected {
        const char* hint;
        int tag, x, y, w, h;
    };
    // A tag is the complement of the command code, so Print, code 6, carries ~6, which is -7.
    const Expected expected[] = {
        {"Print", ~6, 2, 2, 10, 10}, {"Close", ~9, 20, 2, 12, 8}, {"About", ~8, 50, 30, 20, 20}};
    for (size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(expected[i].hint);
        EXPECT_EQ(buttons[i]->get_tooltip_text(), expected[i].hint);
        EXPECT_EQ(ControlTag(*buttons[i]), expected[i].tag);
        const Gtk::Allocation a = buttons[i]->get_allocation();
        EXPECT_EQ(a.get_x(), expected[i].x);
        EXPECT_EQ(a.get_y(), expected[i].y);
        EXPECT_EQ(a.get_width(), expected[i].w);
        EXPECT_EQ(a.get_height(), expected[i].h);
    }

    // Each button takes the pointer through a window of its own, with the
    // hand cursor; the skin itself keeps the window's cursor.
    int handWindows = 0;
    // The buttons' input windows are children of the layout's bin window, and a GDK window's user
    // data is the widget it belongs to. A window without a cursor of its own returns null here.
    // The list is ours to free, the windows in it are not.
    GList* children = gdk_window_get_children(area->get_bin_window()->gobj());
    for (GList* l = children; l; l = l->next) {
        auto* w = GDK_WINDOW(l->data);
        gpointer owner = nullptr;
        gdk_window_get_user_data(w, &owner);
        for (Gtk::Widget* b : buttons)
            if (owner == b->gobj() && gdk_window_get_cursor(w) != nullptr)
                ++handWindows;
    }
    g_list_free(children);
    EXPECT_EQ(handWindows, 3);
}

TEST(Skin, LeavesPrintOutWhenPrintingIsBanned) {
    SkinWindow s(false, true);
    const std::vector<Gtk::Widget*> buttons = s.Buttons();
    // Of the four buttons, code 7 is not shown in any case and code 6 goes with the ban, which
    // leaves 9 and 8 in their order.
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->get_tooltip_text(), "Close");
    EXPECT_EQ(buttons[1]->get_tooltip_text(), "About");
}

// The condition is asked before the clock, so one that already holds returns true without running
// the loop.
bool RunUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

// The steps build on each other: clicks grows from one to three, and Close stays off from the
// middle of the test to its end.
TEST(Skin, ButtonsArePushButtonsForAccessibilityToolsAndTheKeyboard) {
    SkinWindow s(false, false);
    const std::vector<Gtk::Widget*> buttons = s.Buttons();
    ASSERT_EQ(buttons.size(), 3u);
    const unsigned codes[] = {6, 9, 8};
    for (size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(codes[i]);
        AtkObject* accessible = buttons[i]->get_accessible()->gobj();
        EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_PUSH_BUTTON);
        EXPECT_EQ(std::string(atk_object_get_name(accessible)), std::string(book::CommandName(codes[i])));
        EXPECT_EQ(std::string(atk_object_get_description(accessible)),
                  std::string(CommandDescription(codes[i])));
        ASSERT_TRUE(ATK_IS_ACTION(accessible));
        EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(accessible)), 1);
        EXPECT_STREQ(atk_action_get_name(ATK_ACTION(accessible), 0), "click");
        EXPECT_TRUE(buttons[i]->get_can_focus());
    }

    // A tool's press runs the command from the main loop.
    AtkAction* close = ATK_ACTION(buttons[1]->get_accessible()->gobj());
    EXPECT_TRUE(atk_action_do_action(close, 0));
    EXPECT_TRUE(s.clicks.empty()) << "not inside the tool's call";
    ASSERT_TRUE(RunUntil([&] { return s.clicks.size() == 1; }));
    EXPECT_EQ(s.clicks.back(), ~9);

    // Off: greyed, told so, and neither a tool nor a key runs it.
    EnableCommandButtons(s.client, book::cmdClose, false);
    EXPECT_FALSE(buttons[1]->get_sensitive());
    // This returns a reference of our own, released below.
    AtkStateSet* states = atk_object_ref_state_set(buttons[1]->get_accessible()->gobj());
    EXPECT_FALSE(atk_state_set_contains_state(states, ATK_STATE_SENSITIVE));
    g_object_unref(states);
    EXPECT_FALSE(atk_action_do_action(close, 0));

    // The keyboard: to the first button, then along the row past the one
    // that is off; Enter and Space run the focused one.
    s.window.present();
    // The keys go to the window with the input focus, so it must be this one before the first
    // press.
    ASSERT_TRUE(RunUntil([&] { return s.window.has_toplevel_focus(); }));
    ASSERT_TRUE(FocusCommandButtons(s.client));
    int status = 0;
    Glib::spawn_command_line_sync("xdotool key Home", nullptr, nullptr, &status);
    // Waiting here fixes the starting point, since Right counts from the focused button.
    EXPECT_TRUE(RunUntil([&] { return buttons[0]->has_focus(); }));
    // Both keys are handled in order: Right moves from Print over Close to About, and Return runs
    // About, code 8.
    Glib::spawn_command_line_sync("xdotool key Right Return", nullptr, nullptr, &status);
    ASSERT_TRUE(RunUntil([&] { return s.clicks.size() == 2; }));
    EXPECT_EQ(s.clicks.back(), ~8) << "Right skips the Close that is off";
    Glib::spawn_command_line_sync("xdotool key Right space", nullptr, nullptr, &status);
    ASSERT_TRUE(RunUntil([&] { return s.clicks.size() == 3; }));
    EXPECT_EQ(s.clicks.back(), ~6) << "and goes round to the first";
}

TEST(Skin, WiderThanAWindowCanBeIsCutToTheLargestWindow) {
    // X window sizes end at 32767 here, the largest signed 16-bit number, so 40000 is cut. The
    // height stays 2 although the browser's rectangle reaches down to 35.
    SkinWindow s(false, false, 40000, 2);
    EXPECT_EQ(s.window.get_allocated_width(), 32767);
    EXPECT_EQ(s.window.get_allocated_height(), 2)
        << "a browser reaching past the skin does not widen the window";
}

} // namespace
} // namespace viewer
