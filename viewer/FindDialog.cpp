#include "viewer/FindDialog.h"

#include <gdk/gdkkeysyms.h>

namespace viewer {

TFindDialog::TFindDialog(Gtk::Window& owner) {
    set_title("Find");
    set_transient_for(owner);
    set_modal(false);
    set_resizable(false);
    set_skip_taskbar_hint(true);
    set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
    set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
    set_border_width(10);

    findWhat_.set_mnemonic_widget(text_);
    findWhat_.set_xalign(0);
    text_.set_activates_default(true);
    text_.set_width_chars(28);
    text_.set_hexpand(true);

    Gtk::RadioButton::Group group = up_.get_group();
    down_.set_group(group);
    down_.set_active(true);
    directionBox_.set_border_width(4);
    directionBox_.pack_start(up_, Gtk::PACK_SHRINK);
    directionBox_.pack_start(down_, Gtk::PACK_SHRINK);
    direction_.add(directionBox_);

    findNext_.set_can_default(true);
    buttons_.pack_start(findNext_, Gtk::PACK_SHRINK);
    buttons_.pack_start(close_, Gtk::PACK_SHRINK);

    grid_.set_row_spacing(6);
    grid_.set_column_spacing(10);
    grid_.attach(findWhat_, 0, 0, 1, 1);
    grid_.attach(text_, 1, 0, 2, 1);
    grid_.attach(wholeWord_, 0, 1, 2, 1);
    grid_.attach(matchCase_, 0, 2, 2, 1);
    grid_.attach(direction_, 2, 1, 1, 2);
    grid_.attach(buttons_, 3, 0, 1, 3);
    add(grid_);
    grid_.show_all();
    set_default(findNext_);

    text_.signal_changed().connect([this] { UpdateFindNext(); });
    findNext_.signal_clicked().connect([this] {
        if (text_.get_text().empty())
            return;
        lastFindText_ = text_.get_text();
        if (OnFind)
            OnFind();
    });
    close_.signal_clicked().connect([this] { CloseDialog(); });
    UpdateFindNext();
}

void TFindDialog::on_realize() {
    Gtk::Window::on_realize();
    // A dialog of fixed size: it moves and closes, nothing else.
    get_window()->set_functions(Gdk::FUNC_MOVE | Gdk::FUNC_CLOSE);
    get_window()->set_decorations(Gdk::DECOR_BORDER | Gdk::DECOR_TITLE | Gdk::DECOR_MENU);
}

void TFindDialog::UpdateFindNext() {
    findNext_.set_sensitive(!text_.get_text().empty());
}

void TFindDialog::Execute() {
    if (get_visible()) {
        present();
        return;
    }
    if (OnShow)
        OnShow();
    show();
    present();
    text_.grab_focus();
}

void TFindDialog::CloseDialog() {
    hide();
}

std::string TFindDialog::FindText() const {
    return text_.get_text();
}

void TFindDialog::SetFindText(const std::string& text) {
    text_.set_text(text);
}

bool TFindDialog::on_delete_event(GdkEventAny*) {
    CloseDialog();
    return true; // the dialog is kept for the next find
}

bool TFindDialog::on_key_press_event(GdkEventKey* event) {
    if (event->keyval == GDK_KEY_Escape) {
        CloseDialog();
        return true;
    }
    return Gtk::Window::on_key_press_event(event);
}

} // namespace viewer
