#pragma once

// The window that searches the whole book: a query field and the pages
// that hold what was typed, best first, each with its title, its place in
// the book and the words around its first match, the matches marked. The
// results follow the typing. The book's index is built on a thread of its
// own the first time the window opens; until it is whole, the window says
// how far it is and answers from the pages indexed so far.

#include "search/SearchIndex.h"

#include <functional>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>
#include <string>
#include <vector>

namespace book {
class TBook;
}

namespace viewer {

// "1 064": a count with its thousands apart (a narrow no-break space).
std::string GroupedCount(size_t count);

class TSearchWindow : public Gtk::Window {
public:
    // Over owner; the index of book is kept in indexFolder. Both outlive the
    // window. Nothing is read until the window is first shown.
    TSearchWindow(Gtk::Window& owner, const book::TBook& book, std::string indexFolder);
    ~TSearchWindow() override;
    TSearchWindow(const TSearchWindow&) = delete;
    TSearchWindow& operator=(const TSearchWindow&) = delete;

    // Shows the window with the keyboard in its query field, or brings it to
    // the front; starts the index the first time.
    void Execute();

    // A result was chosen (the window has gone): its page path (as the book stores it) and the
    // text of its first match on the page (UTF-8; empty when the page
    // matched by its title alone).
    std::function<void(const std::string& page, const std::string& match)> OnChoose;

    // What the window shows, for the tests.
    std::string StatusText() const { return status_.get_text(); }
    size_t ResultCount() const { return hits_.size(); }

protected:
    bool on_key_press_event(GdkEventKey* event) override;
    bool on_delete_event(GdkEventAny* event) override;

private:
    void Query();
    void ShowStatus();
    bool Poll();
    void Choose(size_t index);

    const book::TBook& book_;
    search::TSearchIndex index_;
    Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 6};
    Gtk::SearchEntry query_;
    Gtk::Label status_;
    Gtk::ScrolledWindow scroller_;
    Gtk::ListBox list_;
    std::vector<search::TSearchHit> hits_;
    std::string shownQuery_;
    size_t shownDone_ = 0; // the pages indexed when the results were found
    sigc::connection poll_;
};

} // namespace viewer
