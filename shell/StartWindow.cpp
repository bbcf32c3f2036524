/*
 * Shows a window from which a recent, chosen or dropped book is opened, and runs the main loop
 * around it. The rows mirror books_ in the same order, so a row's index finds its book, and Refill
 * rebuilds both together. Rows, drops and the file chooser meet in OpenBook, which starts the
 * reader as a new process; its callback then hides the window, and hiding ends the loop. A removal
 * sets a flag that the manager's change signal clears, and the program's end waits for that.
 */
#include "shell/StartWindow.h"

#include "platform/Translation.h"
#include "viewer/Trace.h"

#include <atk/atk.h>
#include <atkmm/object.h>
#include <gdk/gdkkeysyms.h>
#include <glib.h>
#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <glibmm/spawn.h>
#include <gtk/gtk.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/image.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/selectiondata.h>
#include <gtkmm/stylecontext.h>

namespace shell {

namespace {

using platform::Tr;

// Frees the GLib string after copying it; null becomes empty.
std::string Take(gchar* s) {
    std::string result = s ? s : "";
    g_free(s);
    return result;
}

// The format may hold one conversion, a %s, and its translations must keep it: the compiler cannot
// check a format that is known only at run time.
std::string Printf(const char* format, const std::string& value) {
    return Take(g_strdup_printf(format, value.c_str()));
}

// "30/12/26, 21:40" in the locale's short date form and the time.
std::string WhenRead(int64_t stamp) {
    GDateTime* when = g_date_time_new_from_unix_local(stamp);
    // A stamp outside the range of GDateTime gives null, and the caller an empty text.
    if (!when)
        return {};
    // TRANSLATORS: when a book was last read: the locale's date, then the
    // hour and minute (g_date_time_format codes).
    std::string text = Take(g_date_time_format(when, Tr("%x, %H:%M")));
    g_date_time_unref(when);
    return text;
}

void NameForScreenReader(Gtk::Widget& widget, const std::string& name) {
    if (auto accessible = widget.get_accessible())
        accessible->set_name(name);
}

} // namespace

// The reader argument is the program that OpenBook starts. The recent manager is GTK's shared
// default object: it is borrowed, so it is never unreferenced here.
TStartWindow::TStartWindow(std::string reader)
    : reader_(std::move(reader)), recent_(gtk_recent_manager_get_default()),
      layout_(Gtk::ORIENTATION_VERTICAL), bottom_(Gtk::ORIENTATION_HORIZONTAL) {
    window_.set_title("Folioquay"); // untranslated: the program's name
    window_.set_icon_name("folioquay");
    window_.set_default_size(560, 420);
    window_.set_position(Gtk::WIN_POS_CENTER);

    layout_.set_spacing(12);
    layout_.set_margin_top(18);
    layout_.set_margin_bottom(18);
    layout_.set_margin_start(18);
    layout_.set_margin_end(18);

    heading_.set_markup_with_mnemonic(Glib::ustring("<b>") + Tr("_Recent Books") + "</b>");
    heading_.set_xalign(0.0f);
    // A label takes no focus itself, so its underlined letter is passed on to the list.
    heading_.set_mnemonic_widget(list_);
    layout_.pack_start(heading_, Gtk::PACK_SHRINK);

    list_.set_selection_mode(Gtk::SELECTION_BROWSE);
    // One click just selects, so a row can be chosen for Delete without opening it; a double click
    // or Enter opens.
    list_.set_activate_on_single_click(false);
    NameForScreenReader(list_, Tr("Recent Books"));
    placeholder_.set_text(Tr("No books yet. Open one, or drop a book file here."));
    placeholder_.set_line_wrap(true);
    placeholder_.set_margin_top(24);
    placeholder_.set_margin_bottom(24);
    placeholder_.get_style_context()->add_class("dim-label");
    placeholder_.show();
    list_.set_placeholder(placeholder_);
    list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
        const int at = row ? row->get_index() : -1;
        // The bounds are checked because a missing row counts as -1; a book whose file is gone is
        // not opened.
        if (at >= 0 && at < static_cast<int>(books_.size()) && books_[at].Exists)
            OpenBook(books_[at].Path);
    });
    // Delete takes the chosen book off the list.
    list_.signal_key_press_event().connect(
        [this](GdkEventKey* event) {
            if (event->keyval != GDK_KEY_Delete && event->keyval != GDK_KEY_KP_Delete)
                return false;
            Gtk::ListBoxRow* row = list_.get_selected_row();
            const int at = row ? row->get_index() : -1;
            if (at < 0 || at >= static_cast<int>(books_.size()))
                return false;
            // This rebuilds the list and deletes the row, so the row pointer must not be used
            // afterwards.
            Forget(books_[at].Uri);
            return true;
        },
        false);
    scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll_.set_shadow_type(Gtk::SHADOW_IN);
    scroll_.set_vexpand(true);
    scroll_.add(list_);
    layout_.pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);

    dropHint_.set_text(Tr("Drop a book file here to open it."));
    dropHint_.set_xalign(0.0f);
    dropHint_.set_line_wrap(true);
    dropHint_.get_style_context()->add_class("dim-label");
    bottom_.set_spacing(12);
    bottom_.pack_start(dropHint_, Gtk::PACK_EXPAND_WIDGET);
    openButton_.set_label(Tr("_Open…"));
    openButton_.set_use_underline(true);
    openButton_.set_tooltip_text(Tr("Open a book file (Ctrl+O)"));
    openButton_.get_style_context()->add_class("suggested-action");
    openButton_.signal_clicked().connect([this] { ChooseBook(); });
    bottom_.pack_end(openButton_, Gtk::PACK_SHRINK);
    layout_.pack_start(bottom_, Gtk::PACK_SHRINK);
    window_.add(layout_);

    // Ctrl+O opens a book; Ctrl+W and Ctrl+Q close the window.
    window_.signal_key_press_event().connect(
        [this](GdkEventKey* event) {
            if (!(event->state & GDK_CONTROL_MASK))
                return false;
            // With Caps Lock or Shift the key arrives as a capital; lowering it lets one case
            // serve both.
            switch (gdk_keyval_to_lower(event->keyval)) {
            case GDK_KEY_o:
                ChooseBook();
                return true;
            case GDK_KEY_w:
            case GDK_KEY_q:
                window_.hide();
                return true;
            default:
                return false;
            }
        },
        false);

    // A book file dropped anywhere on the window opens.
    window_.drag_dest_set({Gtk::TargetEntry("text/uri-list")}, Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_COPY);
    window_.signal_drag_data_received().connect([this](const Glib::RefPtr<Gdk::DragContext>&, int, int,
                                                       const Gtk::SelectionData& data, guint, guint) {
        // Each way through the body returns, so a drop of several files opens the first and
        // ignores the others.
        for (const Glib::ustring& uri : data.get_uris()) {
            const std::string path = Take(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
            viewer::Trace("start-window drop " + uri.raw());
            // The conversion fails for anything but a file address, such as a web link dragged
            // from a browser.
            if (path.empty()) {
                Failed(Tr("Only a book file on this computer can be opened."));
                return;
            }
            OpenBook(path);
            return;
        }
    });

    // The list is written (and told of) a moment after each change, also
    // after changes by other programs.
    g_signal_connect(recent_, "changed", G_CALLBACK(+[](GtkRecentManager*, gpointer data) {
                         // A C callback cannot capture, so the window comes in as the data
                         // pointer, the same one by which the destructor disconnects.
                         auto* self = static_cast<TStartWindow*>(data);
                         // RunStartWindow waits for this flag to clear before the program ends.
                         self->unsaved_ = false;
                         self->Refill();
                     }),
                     this);
    window_.signal_map().connect([this] {
        // The keyboard starts on the book read last.
        if (Gtk::ListBoxRow* row = list_.get_selected_row())
            row->grab_focus();
        else
            openButton_.grab_focus();
        viewer::Trace("start-window shown " + std::to_string(books_.size()));
    });
    // Done before the window is first shown, so that the map handler finds the first row already
    // selected when there are books.
    Refill();
    layout_.show_all();
}

TStartWindow::~TStartWindow() {
    // The shared manager outlives the window and would otherwise call the handler with a dangling
    // pointer.
    g_signal_handlers_disconnect_by_data(recent_, this);
}

void TStartWindow::Refill() {
    // The selection and the focus are read before the rows go, because removing the rows loses
    // both. Without a selection the first row is taken.
    const int selected = list_.get_selected_row() ? list_.get_selected_row()->get_index() : 0;
    Gtk::Widget* focus = window_.get_focus();
    // The focus may be on the list, on a row or on a row's remove button; all of them count.
    const bool listHadFocus = focus && (focus == &list_ || focus->is_ancestor(list_));
    for (Gtk::Widget* child : list_.get_children()) {
        if (auto* row = dynamic_cast<Gtk::ListBoxRow*>(child)) {
            list_.remove(*row);
            // The rows from MakeRow are not managed, so the list does not free them; the managed
            // widgets inside go with their row.
            delete row;
        }
    }
    books_ = RecentBooks(recent_);
    for (const TRecentBook& book : books_)
        list_.append(*MakeRow(book));
    list_.show_all();
    // For example, taking off index 4 of five books leaves four, and min(4, 3) chooses the new
    // last one; after taking off index 1, index 1 is the following book.
    if (!books_.empty()) {
        // The choice stays where it was, or on the book after the one
        // taken off; the keyboard with it.
        Gtk::ListBoxRow* row =
            list_.get_row_at_index(std::min(selected, static_cast<int>(books_.size()) - 1));
        list_.select_row(*row);
        if (listHadFocus)
            row->grab_focus();
    } else if (listHadFocus) {
        // With no row left to hold it, the keyboard goes to the open button.
        openButton_.grab_focus();
    }
    if (viewer::TraceEnabled())
        viewer::Trace("start-window list " + std::to_string(books_.size()));
}

// Returns a row that the caller owns, and that Refill later deletes. Two texts grow side by side:
// the visible second line, and a spoken name that starts with the title, so that a screen reader
// tells the whole row at once.
Gtk::Widget* TStartWindow::MakeRow(const TRecentBook& book) {
    auto* row = new Gtk::ListBoxRow();
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* title = Gtk::manage(new Gtk::Label());
    auto* details = Gtk::manage(new Gtk::Label());
    line->set_margin_top(6);
    line->set_margin_bottom(6);
    line->set_margin_start(12);
    line->set_margin_end(6);

    const std::string folder = DisplayFolder(book.Path);
    std::string facts;
    std::string spoken = book.Title;
    if (!book.Author.empty()) {
        facts = book.Author;
        spoken += ", " + book.Author;
    }
    // The dot is left out before the first fact, while the spoken text already has the title and
    // always takes a comma. Without an author or date the line reads "in ~/Books" and the spoken
    // name "Title, in ~/Books".
    auto add = [&facts, &spoken](const std::string& fact) {
        facts += (facts.empty() ? "" : "  ·  ") + fact;
        spoken += ", " + fact;
    };
    if (book.Exists) {
        if (book.LastRead > 0)
            add(Printf(Tr("last read %s"), WhenRead(book.LastRead)));
        add(Printf(Tr("in %s"), folder));
    } else {
        // TRANSLATORS: a book of the recent list whose file is no longer
        // there; %s is the folder it was in.
        add(Printf(Tr("gone from %s"), folder));
    }
    // The title goes into markup, so it is escaped: an & or < in it would otherwise make the
    // markup invalid.
    title->set_markup("<b>" + Glib::Markup::escape_text(book.Title) + "</b>");
    title->set_xalign(0.0f);
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    details->set_text(facts);
    details->set_xalign(0.0f);
    // Cut in the middle, so that the author in front and the end of the folder stay readable.
    details->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    details->get_style_context()->add_class("dim-label");
    if (!book.Exists) {
        title->get_style_context()->add_class("dim-label");
        // Enter and a double click do nothing on such a row, but it can still be selected and
        // taken off with Delete.
        row->set_activatable(false);
        row->set_tooltip_text(Printf(Tr("%s is no longer there."), book.Path));
    } else {
        row->set_tooltip_text(book.Path);
    }
    texts->pack_start(*title, Gtk::PACK_SHRINK);
    texts->pack_start(*details, Gtk::PACK_SHRINK);
    line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

    auto* remove = Gtk::manage(new Gtk::Button());
    remove->set_image_from_icon_name("list-remove-symbolic", Gtk::ICON_SIZE_BUTTON);
    remove->set_relief(Gtk::RELIEF_NONE);
    remove->set_valign(Gtk::ALIGN_CENTER);
    remove->set_tooltip_text(Tr("Remove from the list (Delete)"));
    NameForScreenReader(*remove, Printf(Tr("Remove %s from the list"), book.Title));
    // A copy, because book refers to an element of books_, which the next Refill replaces. The
    // idle call holds its own copy too, since the button and its handler are deleted while that
    // call runs.
    const std::string uri = book.Uri;
    // Taken off after the click's handlers have run: the row goes with it.
    remove->signal_clicked().connect(
        [this, uri] { Glib::signal_idle().connect_once([this, uri] { Forget(uri); }); });
    line->pack_end(*remove, Gtk::PACK_SHRINK);
    row->add(*line);
    NameForScreenReader(*row, spoken);
    return row;
}

void TStartWindow::Forget(const std::string& uri) {
    viewer::Trace("start-window forget " + uri);
    // An entry that was not removed leaves nothing to be written, so the flag is set on success
    // alone.
    if (ForgetBook(recent_, uri))
        unsaved_ = true;
    // This comes last: uri may refer into books_, whose strings are replaced here. The row goes at
    // once, without waiting for the manager's signal.
    Refill();
}

// True means that the reader's process was started, not that it could show the book.
bool TStartWindow::OpenBook(const std::string& path) {
    // Tested here although the list already knows missing files: a file may have gone since the
    // last Refill, and a dropped path may be a folder.
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
        Failed(Printf(Tr("There is no book file %s."), Take(g_filename_display_name(path.c_str()))));
        return false;
    }
    try {
        // The path is an argument of its own and passes through no shell, so spaces and quotes in
        // it need no escaping.
        Glib::spawn_async("", std::vector<std::string>{reader_, path}, Glib::SPAWN_DEFAULT);
    } catch (const Glib::Error& e) {
        Failed(Printf(Tr("The book cannot be opened: %s"), e.what().raw()));
        return false;
    }
    viewer::Trace("start-window open " + path);
    // Reached only once a process has started; after a failure the window stays open for another
    // try.
    if (OnBookOpened)
        OnBookOpened();
    return true;
}

void TStartWindow::ChooseBook() {
    // Built on first use and then kept, so that the filters and the response handler are added
    // just once.
    if (!chooser_) {
        chooser_ = Gtk::FileChooserNative::create(Tr("Open a Book"), window_, Gtk::FILE_CHOOSER_ACTION_OPEN,
                                                  Tr("_Open"), Tr("_Cancel"));
        auto books = Gtk::FileFilter::create();
        books->set_name(Tr("Books"));
        // The type or the name's ending is enough, so books are listed even where the desktop does
        // not know their type.
        books->add_mime_type(kBookMimeType);
        books->add_pattern("*.book");
        chooser_->add_filter(books);
        auto all = Gtk::FileFilter::create();
        all->set_name(Tr("All files"));
        all->add_pattern("*");
        chooser_->add_filter(all);
        chooser_->set_filter(books);
        chooser_->signal_response().connect([this](int response) {
            // The chooser's show call does not wait, so the answer arrives here later; any
            // response but accept changes nothing.
            if (response == Gtk::RESPONSE_ACCEPT)
                OpenBook(chooser_->get_filename());
        });
    }
    viewer::Trace("start-window chooser");
    chooser_->show();
}

void TStartWindow::Failed(const std::string& text) {
    g_warning("%s", text.c_str());
    // The first false keeps the text plain, so that a path with & or < in it is not read as
    // markup.
    Gtk::MessageDialog box(window_, text, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_CLOSE, true);
    // This runs a nested main loop until the box is closed. The list may be refilled meanwhile, so
    // callers must not use references into books_ afterwards.
    box.run();
}

int RunStartWindow() {
    // The link names the running program's own file, so books are opened by this same program
    // wherever it is installed.
    std::string reader = Take(g_file_read_link("/proc/self/exe", nullptr));
    if (reader.empty())
        reader = "folioquay";
    TStartWindow start(reader);
    start.OnBookOpened = [&start] { start.Window().hide(); };
    // Ctrl+W, Ctrl+Q and a book that was opened all hide the window, so this one signal ends the
    // loop for each of them.
    start.Window().signal_hide().connect([] { gtk_main_quit(); });
    start.Window().show();
    gtk_main();
    // A change of the recent list is written a moment after it is made:
    // it is let through before the program ends, for a second at most.
    bool late = false;
    // The callback writes to a local flag, so the timer must not outlive this function.
    const guint timer = g_timeout_add(
        1000,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    // Each turn sleeps until something happens; the timer wakes it even when no change is ever
    // announced.
    while (start.Unsaved() && !late)
        g_main_context_iteration(nullptr, TRUE);
    // A timer that fired has removed itself, and GLib would complain about removing it again; one
    // that has not is removed here.
    if (!late)
        g_source_remove(timer);
    return 0;
}

} // namespace shell
