#pragma once

#include <gtkmm/box.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

namespace shell {

// The colour of live links in the program's dialogs.
inline constexpr const char* kLinkColour = "#1a56c4";

// Shows a dialog window modally over the program's other windows and returns
// when it is hidden again (its OK button, Enter on it, or the close button).
void RunModal(Gtk::Window& window);

// Gives a window the dialog border over its parent: fixed size, centred on
// the screen, a close box but no minimize or maximize box. Its close button
// and Escape hide it instead of destroying it: each dialog is created once
// and serves every use.
void MakeDialog(Gtk::Window& window, Gtk::Window& parent, const Glib::ustring& caption);

// Draws a text view on its window's background, as a read-only text area of
// a dialog is shown, instead of on the white of an entry field.
void ShowOnWindowBackground(Gtk::Widget& textView);

// The caption as the window's title bar can show it within width pixels of
// the window (the bar's buttons take their room): whole, or cut after the
// last word that fits, with an ellipsis; never inside a word, unless the
// first word alone is too long. needed: the width the whole caption takes.
Glib::ustring CaptionWithin(Gtk::Widget& window, const Glib::ustring& caption, int width,
                            int* needed = nullptr);

// A dialog's client area of one fixed width, and of one fixed height unless
// the height is given as -1: a long text inside wraps, is cut off or
// scrolls instead of resizing the dialog.
class TClientArea : public Gtk::Box {
public:
    TClientArea(int width, int height);
    void SetWidth(int width);

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

private:
    int width_;
    int height_;
};

} // namespace shell
