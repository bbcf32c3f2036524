#pragma once

// The classic window's toolbar: a band along one edge of the client area
// with one button per command the book lists.

#include "viewer/ToolbarLayout.h"

#include <functional>
#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>
#include <vector>

namespace book {
struct TBookSettings;
}

namespace viewer {

// A button's click: the sender carries the button's tag (ControlTag), the
// bitwise complement of its command's code.
using TCommandClick = std::function<void(Gtk::Widget& sender)>;

// Builds the book's toolbar once, when the window is first shown: shows or
// hides toolBarPanel, docks it to the book's edge of clientArea (the box
// that holds the panel and the browser), and fills it with the buttons.
// Every button's click calls click with the button as sender.
void BuildToolbar(Gtk::Box& clientArea, Gtk::Box& toolBarPanel, const book::TBookSettings& book,
                  const TCommandClick& click);

// A command's built-in picture, 24 x 24 logical pixels drawn at the given
// scale factor; none for a code that has no picture.
Glib::RefPtr<Gdk::Pixbuf> BuiltInPicture(unsigned code, int scale);

inline constexpr int kButtonPictureSize = 24;

// The desktop icon theme's name for a command's button picture (a symbolic
// icon, drawn in the theme's colours), or none for a code without one. The
// built-in picture stands in where the theme has no such icon.
const char* CommandIconName(unsigned code);

// ---- the keyboard and the history, for the toolbar's and the skin's buttons alike ----

// A row of command buttons that the keyboard walks: the arrow keys move the
// focus along it, Home and End to its ends, and it keeps the button that had
// the focus last. Owned by the widget that holds the buttons, which hands it
// the keys that reach it.
class TButtonRow {
public:
    explicit TButtonRow(Gtk::Widget& holder);
    TButtonRow(const TButtonRow&) = delete;
    TButtonRow& operator=(const TButtonRow&) = delete;

    void Add(Gtk::Widget& button);
    // An arrow, Home or End key moves the focus and is taken; others are not.
    bool KeyPress(const GdkEventKey& event);
    // Gives the focus to the button that had it last, or else to the first
    // that can take it. False when none can.
    bool Focus();
    void MoveFocus(TFocusStep step, const Gtk::Widget* leaving = nullptr);

    // The row of the widget that holds it, or none.
    static TButtonRow* Of(Gtk::Widget& holder);

private:
    std::vector<bool> CanFocus(const Gtk::Widget* leaving) const;

    std::vector<Gtk::Widget*> buttons_;
    Gtk::Widget* last_ = nullptr;
};

// Whether a widget is a command button (a toolbar button or a skin button).
bool IsCommandButton(const Gtk::Widget& widget);

// Moves the keyboard focus to the command buttons under root: the toolbar's
// or the skin's. False when there are none that can take it.
bool FocusCommandButtons(Gtk::Widget& root);

// Shows every command button of the code under root enabled or disabled. A
// disabled button is drawn greyed, runs nothing, takes no focus and tells
// the desktop's accessibility tools so; a focused one hands the focus on to
// the next button first.
void EnableCommandButtons(Gtk::Widget& root, unsigned code, bool enabled);

// The step that a key asks for along a row of buttons.
TFocusStep FocusStepOfKey(unsigned keyval);

// Gives a command button its accessible name (the command's name, as its
// hint) and description (what the command does).
void NameCommandButton(Gtk::Widget& button, unsigned code, const std::string& name);

} // namespace viewer
