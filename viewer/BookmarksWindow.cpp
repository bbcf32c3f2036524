/*
 * Shows the bookmarks as rows in the order of the vector it is given, so a row's number is the
 * index passed to OnOpen and OnRemove. It changes no bookmark itself: the callbacks are told the
 * index, and the rows stay as they are until Fill is called with the new list. The list's
 * selection is the state the buttons and the Delete key work from, read through Chosen.
 */
#include "viewer/BookmarksWindow.h"

#include "platform/CodePage.h"

#include <algorithm>
#include <gdk/gdkkeysyms.h>

namespace viewer {

TBookmarksWindow::TBookmarksWindow(Gtk::Window& owner) {
    set_title(platform::Tr("Bookmarks"));
    set_transient_for(owner);
    set_modal(false);
    set_skip_taskbar_hint(true);
    set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
    set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
    set_default_size(420, 300);
    set_border_width(10);

    store_ = Gtk::ListStore::create(columns_);
    list_.set_model(store_);
    list_.append_column(platform::Tr("Title"), columns_.Title);
    list_.append_column(platform::Tr("Page"), columns_.Page);
    for (int i = 0; i < 2; ++i) {
        list_.get_column(i)->set_resizable(true);
        list_.get_column(i)->set_expand(i == 0);
    }
    list_.set_activate_on_single_click(false);
    if (auto accessible = list_.get_accessible())
        accessible->set_name(platform::Tr("Bookmarks"));
    scroll_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    scroll_.set_shadow_type(Gtk::SHADOW_IN);
    scroll_.set_vexpand(true);
    scroll_.add(list_);

    buttons_.set_layout(Gtk::BUTTONBOX_END);
    buttons_.set_spacing(6);
    buttons_.pack_start(open_);
    buttons_.pack_start(remove_);
    buttons_.pack_start(close_);
    box_.pack_start(scroll_);
    box_.pack_start(buttons_, Gtk::PACK_SHRINK);
    add(box_);
    box_.show_all();

    // The activated row comes from the path, not from the selection; its first number is the row's
    // index.
    list_.signal_row_activated().connect([this](const Gtk::TreeModel::Path& path, Gtk::TreeViewColumn*) {
        if (!path.empty() && OnOpen)
            OnOpen(static_cast<size_t>(path[0]));
    });
    list_.get_selection()->signal_changed().connect([this] { UpdateButtons(); });
    open_.signal_clicked().connect([this] {
        if (std::optional<size_t> chosen = Chosen(); chosen && OnOpen)
            OnOpen(*chosen);
    });
    remove_.signal_clicked().connect([this] {
        if (std::optional<size_t> chosen = Chosen(); chosen && OnRemove)
            OnRemove(*chosen);
    });
    close_.signal_clicked().connect([this] { hide(); });
    // No selection signal has come yet, so the buttons get their first state here: insensitive, as
    // the list is empty.
    UpdateButtons();
}

void TBookmarksWindow::Execute(const std::vector<TBookmark>& bookmarks) {
    Fill(bookmarks);
    // Replaces whatever choice Fill kept; row 0 exists only when the list is not empty.
    if (!bookmarks.empty())
        Choose(0);
    show();
    present();
    list_.grab_focus();
}

void TBookmarksWindow::Fill(const std::vector<TBookmark>& bookmarks) {
    // Read before the rows are cleared, since clearing them loses the selection.
    const std::optional<size_t> chosen = Chosen();
    store_->clear();
    for (const TBookmark& bookmark : bookmarks) {
        Gtk::TreeModel::Row row = *store_->append();
        // A bookmark without a title shows its page instead, so that no row looks blank. Only the
        // page needs converting; the title is UTF-8 already.
        row[columns_.Title] = bookmark.Title.empty() ? platform::AnsiToUtf8(bookmark.Page) : bookmark.Title;
        row[columns_.Page] = platform::AnsiToUtf8(bookmark.Page);
    }
    // Removing the last of three leaves two rows: min(2, 1) chooses row 1, the new last. Removing
    // row 0 keeps 0, the bookmark that followed. The empty test also keeps size() - 1 from
    // wrapping round.
    if (chosen && !bookmarks.empty())
        Choose(std::min(*chosen, bookmarks.size() - 1));
    UpdateButtons();
}

std::optional<size_t> TBookmarksWindow::Chosen() {
    Gtk::TreeModel::iterator row = list_.get_selection()->get_selected();
    if (!row)
        return std::nullopt;
    const Gtk::TreeModel::Path path = store_->get_path(row);
    return path.empty() ? std::nullopt : std::optional<size_t>(static_cast<size_t>(path[0]));
}

// The index must be that of an existing row. Setting the cursor as well lets the arrow keys go on
// from the chosen row.
void TBookmarksWindow::Choose(size_t index) {
    Gtk::TreeModel::Path path;
    path.push_back(static_cast<int>(index));
    list_.get_selection()->select(path);
    list_.set_cursor(path);
}

void TBookmarksWindow::UpdateButtons() {
    const bool chosen = Chosen().has_value();
    open_.set_sensitive(chosen);
    remove_.set_sensitive(chosen);
}

bool TBookmarksWindow::on_key_press_event(GdkEventKey* event) {
    if (event->keyval == GDK_KEY_Escape) {
        hide();
        return true;
    }
    if (event->keyval == GDK_KEY_Delete || event->keyval == GDK_KEY_KP_Delete) {
        if (std::optional<size_t> chosen = Chosen(); chosen && OnRemove)
            OnRemove(*chosen);
        // Delete ends here even when no row is chosen.
        return true;
    }
    return Gtk::Window::on_key_press_event(event);
}

} // namespace viewer
