/*
 * Runs the find dialog: it collects the text and options, raises OnFind for a press of Find Next
 * and shows the answer in a line of its own. The searching is done by the handler, which reports
 * back with the number BeginSearch gave it. Closing only hides the window, so the text and options
 * are still there at the next Execute.
 */
#include "viewer/FindDialog.h"

#include <algorithm>
#include <atk/atk.h>
#include <atkmm/object.h>
#include <gdk/gdkkeysyms.h>
#include <gdkmm/monitor.h>
#include <string>
#include <vector>

namespace viewer {

TFindDialog::TFindDialog(Gtk::Window& owner) {
    set_title(platform::Tr("Find"));
    set_transient_for(owner);
    set_modal(false);
    set_resizable(false);
    set_skip_taskbar_hint(true);
    set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
    set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
    set_border_width(10);
    if (auto accessible = get_accessible())
        atk_object_set_role(accessible->gobj(), ATK_ROLE_DIALOG);

    findWhat_.set_mnemonic_widget(text_);
    findWhat_.set_xalign(0);
    // Enter in the text presses the window's default button, which is made Find Next below.
    text_.set_activates_default(true);
    text_.set_width_chars(28);
    text_.set_hexpand(true);

    // One group for both, so that choosing one direction clears the other.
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

    // One line kept free below the options for the word about the last
    // search, so that the dialog keeps its size; a long text is cut, the
    // accessibility tools get all of it. Screen readers read a status line
    // on request.
    feedback_.set_xalign(0);
    feedback_.set_ellipsize(Pango::ELLIPSIZE_END);
    // With the ellipsis this lets the label ask for hardly any width, so a long text cannot widen
    // the dialog; the fill alignment then gives it the width of its grid cells.
    feedback_.set_max_width_chars(1);
    feedback_.set_hexpand(false);
    feedback_.set_halign(Gtk::ALIGN_FILL);
    // The height is measured from a sample text, as an empty label has to keep the same room.
    // Pango measures in its own units, and PANGO_SCALE turns them into pixels.
    feedback_.set_size_request(-1, feedback_.create_pango_layout(platform::Tr("Cannot find \u201C%s\u201D."))
                                           ->get_logical_extents()
                                           .get_height() /
                                       PANGO_SCALE);
    if (auto accessible = feedback_.get_accessible())
        atk_object_set_role(accessible->gobj(), ATK_ROLE_STATUSBAR);
    grid_.attach(feedback_, 0, 3, 3, 1);
    if (auto accessible = text_.get_accessible())
        accessible->set_name(platform::Tr("Find what"));
    add(grid_);
    grid_.show_all();
    set_default(findNext_);

    text_.signal_changed().connect([this] { UpdateFindNext(); });
    findNext_.signal_clicked().connect([this] {
        if (text_.get_text().empty())
            return;
        // Stored before OnFind, so the handler already sees the new text in LastFindText.
        lastFindText_ = text_.get_text();
        if (OnFind)
            OnFind();
    });
    close_.signal_clicked().connect([this] { CloseDialog(); });
    UpdateFindNext();
}

void TFindDialog::on_realize() {
    // The base class goes first: the GDK window used below exists only once it has run.
    Gtk::Window::on_realize();
    // A dialog of fixed size: it moves and closes, nothing else.
    get_window()->set_functions(Gdk::FUNC_MOVE | Gdk::FUNC_CLOSE);
    get_window()->set_decorations(Gdk::DECOR_BORDER | Gdk::DECOR_TITLE | Gdk::DECOR_MENU);
}

void TFindDialog::UpdateFindNext() {
    findNext_.set_sensitive(!text_.get_text().empty());
}

// The number ties an answer to its search: when search 5 begins before 4 has answered, the answer
// carrying 4 no longer matches searchNumber_ and is ignored.
unsigned TFindDialog::BeginSearch() {
    feedback_.set_text("");
    return ++searchNumber_;
}

void TFindDialog::ShowNotFound(unsigned search, const std::string& text) {
    if (search == searchNumber_)
        feedback_.set_text(platform::Format(platform::Tr("Cannot find \u201C%s\u201D."), text));
}

void TFindDialog::ShowFound(unsigned search, unsigned index, unsigned count) {
    if (search == searchNumber_)
        feedback_.set_text(platform::Format(platform::Tr("%s of %s"), index, count));
}

void TFindDialog::MoveFocus(bool back) {
    // The two direction buttons are one stop, entered at the active one, as in any radio group.
    std::vector<Gtk::Widget*> chain{&text_,     &wholeWord_, &matchCase_, up_.get_active() ? &up_ : &down_,
                                    &findNext_, &close_};
    // The chain's size stands for "no control here has the focus".
    size_t at = chain.size();
    for (size_t i = 0; i < chain.size(); ++i)
        if (chain[i]->has_focus() || (i == 3 && (up_.has_focus() || down_.has_focus())))
            at = i;
    const size_t n = chain.size();
    // With six stops, forward from the last is (5 + 1) % 6 = 0 and back from the first is (0 + 6 -
    // 1) % 6 = 5. Adding n first keeps the unsigned value from going below zero. Without a focus,
    // the walk starts at the end it would come from.
    size_t i = at == n ? (back ? n - 1 : 0) : (back ? (at + n - 1) % n : (at + 1) % n);
    // Passes over stops that cannot take the focus, such as Find Next while the text is empty; n
    // tries bound the walk.
    for (size_t tries = 0; tries < n; ++tries, i = back ? (i + n - 1) % n : (i + 1) % n) {
        if (chain[i]->is_sensitive() && chain[i]->get_visible()) {
            chain[i]->grab_focus();
            return;
        }
    }
}

void TFindDialog::Execute() {
    if (get_visible()) {
        present();
        return;
    }
    feedback_.set_text("");
    // OnShow runs while the dialog is still hidden, so what it sets is there when the window
    // appears.
    if (OnShow)
        OnShow();
    show();
    present();
    text_.grab_focus();
}

// The match must be in screen coordinates, like the frame and the work area it is compared with. A
// hidden dialog or an empty match changes nothing.
void TFindDialog::KeepClearOf(const Gdk::Rectangle& match) {
    if (!get_visible() || !get_window() || match.get_width() <= 0 || match.get_height() <= 0)
        return;
    Gdk::Rectangle frame;
    get_window()->get_frame_extents(frame);
    // A copy, because intersect overwrites the rectangle it is called on and the frame is needed
    // below.
    Gdk::Rectangle overlap = frame;
    bool intersects = false;
    overlap.intersect(match, intersects);
    if (!intersects)
        return;
    Gdk::Rectangle area;
    get_display()->get_monitor_at_window(get_window())->get_workarea(area);
    constexpr int kGap = 24;
    // A match at y 300, 20 high, puts the top at 344. A frame 200 high would then end at 544; if
    // the work area ends at 500, the top becomes 300 - 24 - 200 = 76.
    int top = match.get_y() + match.get_height() + kGap;
    if (top + frame.get_height() > area.get_y() + area.get_height())
        top = match.get_y() - kGap - frame.get_height();
    // The title bar stays reachable even when there is too little room above; the dialog may then
    // still cover the match.
    top = std::max(top, area.get_y());
    move(frame.get_x(), top);
}

void TFindDialog::CloseDialog() {
    // Noted before hiding, so that closing a dialog already hidden does not raise OnClose again.
    const bool open = get_visible();
    hide();
    if (open && OnClose)
        OnClose();
}

std::string TFindDialog::FindText() const {
    return text_.get_text();
}

void TFindDialog::SetFindText(const std::string& text) {
    text_.set_text(text);
}

void TFindDialog::Remember(const std::string& text) {
    // Setting the text also raises its changed signal, which brings Find Next up to date.
    text_.set_text(text);
    lastFindText_ = text;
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
    // Shift+Tab can arrive as a key of its own or as Tab with the Shift state; both go back. With
    // Ctrl or Alt held, the key is left to the base class.
    if ((event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab ||
         event->keyval == GDK_KEY_KP_Tab) &&
        (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0) {
        MoveFocus(event->keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK) != 0);
        return true;
    }
    return Gtk::Window::on_key_press_event(event);
}

} // namespace viewer
