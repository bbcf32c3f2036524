#pragma once

// The skinned window: no frame, the author's picture as the whole window,
// cut to the picture's opaque parts, the browser in the author's rectangle
// and the author's buttons lying on the picture.

#include "viewer/SkinRegion.h"
#include "viewer/Toolbar.h"

#include <gtkmm/box.h>
#include <gtkmm/window.h>

namespace book {
struct TBookSettings;
}
namespace browser {
class TBrowser;
}

namespace viewer {

// Builds the skin once, when the window is first shown: the window loses
// its frame and takes the skin's size and shape; clientArea (the box that
// holds the browser) gets the skin with its buttons, and the browser moves
// into the book's rectangle over it. A button's click calls click with its
// tag. Pressing the skin anywhere else moves the window. fit (at most 1)
// shrinks the whole skin, its buttons and the browser's rectangle alike, for
// a scaled desktop whose work area the skin would not fit. page, when
// given, is what holds the browser's view (the view with its notes): it is
// what moves into the rectangle, the view sized inside it.
void BuildSkin(Gtk::Window& window, Gtk::Box& clientArea, browser::TBrowser& browser,
               const book::TBookSettings& book, const TCommandClick& click, double fit = 1.0,
               Gtk::Widget* page = nullptr);

// Gives the window the shape of the skin: the skin's opaque parts and the
// browser's rectangle (in the skin's pixels), shrunk by fit.
void ApplySkinRegion(Gtk::Window& window, const platform::Image& skin, const TRegionRect& browser,
                     double fit = 1.0);

} // namespace viewer
