#pragma once

// The reader's own window, shown when it is started without a book (and
// carries none of its own): the books read lately, "Open…", and a place to
// drop a book file. A book chosen there opens as `folioquay BOOK` opens it:
// the reader is started on it, in its own window with the author's
// settings, and this window closes.

#include "shell/RecentBooks.h"

#include <functional>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>
#include <string>
#include <vector>

namespace shell {

class TStartWindow {
public:
    // reader: the program to start on a chosen book.
    explicit TStartWindow(std::string reader);
    ~TStartWindow();
    TStartWindow(const TStartWindow&) = delete;
    TStartWindow& operator=(const TStartWindow&) = delete;

    Gtk::Window& Window() { return window_; }

    // Fills the list again from the desktop's recent files.
    void Refill();
    // Starts the reader on the book file; false (and a message) when it
    // cannot be started.
    bool OpenBook(const std::string& path);
    // The "Open…" chooser, filtered to books.
    void ChooseBook();

    // Whether a change of the recent list waits to be written.
    bool Unsaved() const { return unsaved_; }

    // Runs once a book has been opened (main ends the loop then).
    std::function<void()> OnBookOpened;

private:
    Gtk::Widget* MakeRow(const TRecentBook& book);
    void Forget(const std::string& uri);
    void Failed(const std::string& text);

    std::string reader_;
    bool unsaved_ = false;
    GtkRecentManager* recent_;
    std::vector<TRecentBook> books_;
    Gtk::Window window_;
    Gtk::Box layout_;
    Gtk::Label heading_;
    Gtk::ScrolledWindow scroll_;
    Gtk::ListBox list_;
    Gtk::Label placeholder_;
    Gtk::Box bottom_;
    Gtk::Label dropHint_;
    Gtk::Button openButton_;
    Glib::RefPtr<Gtk::FileChooserNative> chooser_;
};

// main's part for a start without a book: the toolkit is up; shows the
// start window and runs the loop until it closes. The exit status.
int RunStartWindow();

} // namespace shell
