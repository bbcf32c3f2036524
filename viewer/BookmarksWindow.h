#pragma once

// The bookmarks window: the book's bookmarks in a list, each its title and
// its page, to open or to remove. Modeless, over the main window; Enter or
// a double click opens the chosen one, Delete removes it, Escape closes.

#include "platform/Translation.h"
#include "viewer/Bookmarks.h"

#include <functional>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/buttonbox.h>
#include <gtkmm/liststore.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/treeview.h>
#include <gtkmm/window.h>
#include <optional>
#include <vector>

namespace viewer {

class TBookmarksWindow : public Gtk::Window {
public:
    explicit TBookmarksWindow(Gtk::Window& owner);

    // Shows the list (or brings the open window to the front) with these
    // bookmarks, the first chosen.
    void Execute(const std::vector<TBookmark>& bookmarks);
    // The list again after a change, the choice kept where it can be.
    void Fill(const std::vector<TBookmark>& bookmarks);

    // Raised with the index of the chosen bookmark.
    std::function<void(size_t)> OnOpen;
    std::function<void(size_t)> OnRemove;

protected:
    bool on_key_press_event(GdkEventKey* event) override;

private:
    std::optional<size_t> Chosen();
    void Choose(size_t index);
    void UpdateButtons();

    struct Columns : Gtk::TreeModel::ColumnRecord {
        Columns() {
            add(Title);
            add(Page);
        }
        Gtk::TreeModelColumn<Glib::ustring> Title;
        Gtk::TreeModelColumn<Glib::ustring> Page;
    } columns_;
    Glib::RefPtr<Gtk::ListStore> store_;
    Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 6};
    Gtk::ScrolledWindow scroll_;
    Gtk::TreeView list_;
    Gtk::ButtonBox buttons_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Button open_{platform::Tr("_Open"), true};
    Gtk::Button remove_{platform::Tr("_Remove"), true};
    Gtk::Button close_{platform::Tr("Close"), true};
};

} // namespace viewer
