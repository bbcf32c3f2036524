#pragma once

// The classic window's toolbar: a band along one edge of the client area
// with one button per command the book lists.

#include "viewer/ToolbarLayout.h"

#include <functional>
#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>

namespace book {
class TBook;
}

namespace viewer {

// A button's click: the sender carries the button's tag (ControlTag), the
// bitwise complement of its command's code.
using TCommandClick = std::function<void(Gtk::Widget& sender)>;

// Builds the book's toolbar once, when the window is first shown: shows or
// hides toolBarPanel, docks it to the book's edge of clientArea (the box
// that holds the panel and the browser), and fills it with the buttons.
// Every button's click calls click with the button as sender.
void BuildToolbar(Gtk::Box& clientArea, Gtk::Box& toolBarPanel, const book::TBook& book, TCommandClick click);

// A command's built-in picture, 24 x 24 logical pixels drawn at the given
// scale factor; none for a code that has no picture.
Glib::RefPtr<Gdk::Pixbuf> BuiltInPicture(unsigned code, int scale);

inline constexpr int kButtonPictureSize = 24;

} // namespace viewer
