// The find dialog on a real display: the word it says about a search that
// found nothing, and the order in which Tab walks its controls.

#include "viewer/FindDialog.h"

#include <atk/atk.h>
#include <atkmm/object.h>
#include <chrono>
#include <functional>
#include <glibmm/spawn.h>
#include <gtest/gtest.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/window.h>
#include <string>
#include <vector>

namespace viewer {
namespace {

// Two tests work on a real TFindDialog. The first hands it search answers directly and reads the
// feedback text; the second presses real keys through xdotool and compares the accessible name of
// the focused control after each press. Key presses take effect only as the main loop runs, so
// Until turns it without blocking while it polls a condition, and gives up after ten seconds.
bool Until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

// The focused control's accessible name, as a screen reader says it.
std::string Focused(Gtk::Window& window) {
    Gtk::Widget* focus = window.get_focus();
    // A window remembers its focus widget even while another window has the keyboard, so has_focus
    // is asked too. The dash means no control here has the keyboard, the empty string a focused
    // control without a name.
    if (!focus || !focus->has_focus())
        return "-";
    const char* name = atk_object_get_name(focus->get_accessible()->gobj());
    return name ? name : "";
}

TEST(FindDialog, SaysWhatTheLastSearchFoundUntilTheNextOne) {
    Gtk::Window owner;
    TFindDialog dialog(owner);
    EXPECT_EQ(atk_object_get_role(dialog.get_accessible()->gobj()), ATK_ROLE_DIALOG);
    EXPECT_EQ(dialog.Feedback(), "");
    const unsigned first = dialog.BeginSearch();
    dialog.ShowNotFound(first, "zebra");
    EXPECT_EQ(dialog.Feedback(), "Cannot find \u201Czebra\u201D.");
    const unsigned second = dialog.BeginSearch();
    EXPECT_EQ(dialog.Feedback(), "") << "the next search clears it";
    // The text is the same as in the first answer; only the number marks it as stale, because
    // second has been handed out since.
    dialog.ShowNotFound(first, "zebra");
    EXPECT_EQ(dialog.Feedback(), "") << "a late answer of the search before is dropped";
    dialog.ShowNotFound(second, "caf\u00e9 au lait");
    EXPECT_EQ(dialog.Feedback(), "Cannot find \u201Ccaf\u00e9 au lait\u201D.");
    const unsigned third = dialog.BeginSearch();
    dialog.ShowFound(third, 3, 12);
    EXPECT_EQ(dialog.Feedback(), "3 of 12") << "a match says which of how many";
    dialog.ShowNotFound(second, "zebra");
    EXPECT_EQ(dialog.Feedback(), "3 of 12");
    dialog.Execute();
    EXPECT_EQ(dialog.Feedback(), "") << "an opened dialog starts without it";
    dialog.CloseDialog();
}

TEST(FindDialog, TabWalksTheTextTheOptionsTheDirectionAndTheButtons) {
    struct Case {
        std::string text;
        bool up;
        const char* keys;
        std::vector<std::string> focus; // after each press
    };
    // Each walk starts at Find what and presses once per listed name. Six presses of Tab close the
    // circle; without Find Next it takes five, and the third case ends one press before the start.
    const Case cases[] = {
        {"harbour",
         false,
         "Tab",
         {"Match whole word only", "Match case", "Down", "Find Next", "Close", "Find what"}},
        // Without a text Find Next cannot be pressed and is no stop.
        {"", false, "Tab", {"Match whole word only", "Match case", "Down", "Close", "Find what"}},
        {"harbour", true, "Tab", {"Match whole word only", "Match case", "Up", "Find Next", "Close"}},
        {"harbour",
         false,
         "shift+Tab",
         {"Close", "Find Next", "Down", "Match case", "Match whole word only", "Find what"}},
    };
    Gtk::Window owner;
    owner.show();
    for (const Case& c : cases) {
        TFindDialog dialog(owner);
        SCOPED_TRACE(std::string(c.keys) + " '" + c.text + "'" + (c.up ? " up" : ""));
        dialog.SetFindText(c.text);
        dialog.Execute();
        // xdotool types into whichever window has the input focus, so no key may be sent before
        // the dialog has it.
        ASSERT_TRUE(Until([&] { return dialog.has_toplevel_focus() && Focused(dialog) == "Find what"; }));
        // The direction's radio buttons, found by their names.
        std::vector<Gtk::Widget*> all;
        std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& w) {
            all.push_back(&w);
            if (auto* container = dynamic_cast<Gtk::Container*>(&w))
                for (Gtk::Widget* child : container->get_children())
                    collect(*child);
        };
        collect(dialog);
        // Tab stops once in a radio group, at its active button, so this choice decides whether
        // the walk meets Up or Down.
        for (Gtk::Widget* w : all)
            if (auto* radio = dynamic_cast<Gtk::RadioButton*>(w);
                radio &&
                atk_object_get_name(radio->get_accessible()->gobj()) == std::string(c.up ? "Up" : "Down"))
                radio->set_active(true);
        for (const std::string& expected : c.focus) {
            int status = 0;
            // xdotool has exited when this returns, but the dialog handles the key only in the
            // wait below.
            Glib::spawn_command_line_sync(std::string("xdotool key ") + c.keys, nullptr, nullptr, &status);
            EXPECT_TRUE(Until([&] { return Focused(dialog) == expected; }))
                << "expected " << expected << ", the focus is on " << Focused(dialog);
        }
        dialog.CloseDialog();
        // The next case's dialog must not compete with this one for the focus.
        ASSERT_TRUE(Until([&] { return !dialog.get_mapped(); }));
    }
}

} // namespace
} // namespace viewer
