/*
 * Turns what is typed into a query on the book's index, and the hits into list rows and a status
 * line. Query fills hits_ and appends one row for each hit in the same order, so a row's index is
 * also the index Choose takes. Execute starts the index and a timer, whose Poll repeats the query
 * as more pages come in, until the index has finished or failed. Closing only hides the window, so
 * the index and the results are still there at the next Execute.
 */
#include "viewer/SearchWindow.h"

#include "book/Book.h"
#include "platform/Translation.h"
#include "viewer/Trace.h"

#include <algorithm>
#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/listboxrow.h>

namespace viewer {

namespace {

// Results shown at most: a reader who needs more types another word.
constexpr size_t kShownHits = 50;
// How often the window looks at the index while it is being built.
constexpr unsigned kPollMs = 250;

// The snippet as markup, its matches in bold.
std::string SnippetMarkup(const search::TSearchHit& hit) {
    std::string markup;
    // The end of what has been copied so far. A mark that starts before it or runs past the
    // snippet is passed over, and its text comes out plain. In "a cat sat" the mark (2, 3) copies
    // two bytes plain and three in bold; the four left over follow after the loop.
    size_t at = 0;
    for (const auto& [from, length] : hit.Marks) {
        if (from < at || from + length > hit.Snippet.size())
            continue;
        // Escaped piece by piece, since the marks count unescaped bytes and escaping the whole
        // snippet first would shift them.
        markup += Glib::Markup::escape_text(hit.Snippet.substr(at, from - at));
        markup += "<b>" + Glib::Markup::escape_text(hit.Snippet.substr(from, length)) + "</b>";
        at = from + length;
    }
    markup += Glib::Markup::escape_text(hit.Snippet.substr(at));
    return markup;
}

} // namespace

std::string GroupedCount(size_t count) {
    const std::string digits = std::to_string(count);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where the digits still to come are a multiple of three, but never in
        // front: 1064 gets one at i = 1, with three digits left, and 999 gets none.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += "\u202F";
        out += digits[i];
    }
    return out;
}

TSearchWindow::TSearchWindow(Gtk::Window& owner, const book::TBook& book, std::string indexFolder)
    : book_(book), index_(book, std::move(indexFolder)) {
    set_title(platform::Tr("Search"));
    set_transient_for(owner);
    set_default_size(560, 480);
    set_type_hint(Gdk::WINDOW_TYPE_HINT_DIALOG);
    box_.set_border_width(8);
    query_.set_placeholder_text(platform::Tr("Words or \"a phrase\""));
    if (auto accessible = query_.get_accessible())
        accessible->set_name(platform::Tr("Search the book for"));
    status_.set_xalign(0);
    status_.set_ellipsize(Pango::ELLIPSIZE_END);
    if (auto accessible = status_.get_accessible())
        atk_object_set_role(accessible->gobj(), ATK_ROLE_STATUSBAR);
    list_.set_selection_mode(Gtk::SELECTION_BROWSE);
    list_.set_activate_on_single_click(true);
    if (auto accessible = list_.get_accessible())
        accessible->set_name(platform::Tr("Pages found"));
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_shadow_type(Gtk::SHADOW_IN);
    scroller_.add(list_);
    box_.pack_start(query_, Gtk::PACK_SHRINK);
    box_.pack_start(status_, Gtk::PACK_SHRINK);
    box_.pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
    add(box_);
    // Shows the contents only; the window itself appears with present() in Execute.
    box_.show_all();

    // The entry sends this signal a short while after the last change, not at each key.
    query_.signal_search_changed().connect([this] { Query(); });
    // Enter in the field opens the best page.
    query_.signal_activate().connect([this] {
        if (!hits_.empty())
            Choose(0);
    });
    list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
        if (row != nullptr && row->get_index() >= 0)
            Choose(static_cast<size_t>(row->get_index()));
    });
}

TSearchWindow::~TSearchWindow() {
    // The timer's handler holds this window's address, so it must not outlive the window.
    poll_.disconnect();
}

void TSearchWindow::Execute() {
    index_.Start();
    ShowStatus();
    // One timer at most, however often the window is opened, and none once the index has finished
    // or failed.
    if (!poll_.connected() && !index_.Progress().Finished && !index_.Progress().Failed)
        poll_ = Glib::signal_timeout().connect([this] { return Poll(); }, kPollMs);
    present();
    query_.grab_focus();
}

bool TSearchWindow::Poll() {
    const search::TIndexProgress p = index_.Progress();
    // Pages indexed since the results were found may hold the words too.
    if (!shownQuery_.empty() && p.Done != shownDone_)
        Query();
    else
        ShowStatus();
    if (TraceEnabled())
        Trace("search-progress " + std::to_string(p.Done) + " " + std::to_string(p.Total) +
              (p.Finished ? " finished" : ""));
    // False ends the timer. The last tick has already refreshed the results and the status by
    // then.
    return !p.Finished && !p.Failed;
}

void TSearchWindow::Query() {
    shownQuery_ = query_.get_text();
    // Read before Find: pages indexed in between make the next Poll search again, whereas a count
    // read afterwards could hide them from it.
    shownDone_ = index_.Progress().Done;
    hits_ = index_.Find(shownQuery_, kShownHits);
    for (Gtk::Widget* row : list_.get_children()) {
        list_.remove(*row);
        delete row;
    }
    const platform::CodePage& names = book_.Pages().NameCodePage();
    for (const search::TSearchHit& hit : hits_) {
        const std::string place = names.ToUtf8(hit.Path);
        const std::string title = hit.Title.empty() ? place : hit.Title;
        auto* label = Gtk::make_managed<Gtk::Label>();
        // Title and place are escaped too, as a bare & or < in them would make the markup invalid.
        label->set_markup("<b>" + Glib::Markup::escape_text(title) + "</b>  <small>" +
                          Glib::Markup::escape_text(place) + "</small>\n" + SnippetMarkup(hit));
        label->set_xalign(0);
        label->set_line_wrap(true);
        // The list does not scroll sideways, so a long path without spaces has to break within a
        // word.
        label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
        label->set_margin_top(3);
        label->set_margin_bottom(3);
        label->set_margin_start(4);
        label->set_margin_end(4);
        auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
        row->add(*label);
        if (auto accessible = row->get_accessible()) {
            std::string name = title;
            name += ", ";
            name += place;
            accessible->set_name(name);
        }
        list_.append(*row);
    }
    list_.show_all();
    ShowStatus();
    if (TraceEnabled())
        Trace("search-results " + std::to_string(hits_.size()) +
              (hits_.empty() ? std::string() : " " + names.ToUtf8(hits_[0].Path)));
}

void TSearchWindow::ShowStatus() {
    const search::TIndexProgress p = index_.Progress();
    std::string text;
    if (p.Failed) {
        text = platform::Format(platform::Tr("The book cannot be searched: %s"), index_.Error());
    } else {
        // The field's text is tested as well, because it may already be cleared while the results
        // of the last query still stand.
        if (!shownQuery_.empty() && !query_.get_text().empty()) {
            text = hits_.empty() ? std::string(platform::Tr("No page found"))
                   : hits_.size() >= kShownHits
                       ? platform::Format(platform::Tr("The best %s pages"), kShownHits)
                       : platform::Format(platform::TrN("%s page found", "%s pages found", hits_.size()),
                                          hits_.size());
        }
        // While indexing goes on, the count found becomes the start of a longer text. Without a
        // query only the progress shows, and with the index finished the line is then empty.
        if (!p.Finished) {
            const std::string done = GroupedCount(p.Done), total = GroupedCount(p.Total);
            if (text.empty())
                text = p.Started
                           ? platform::Format(platform::Tr("Indexing the book: %s of %s pages"), done, total)
                           : std::string(platform::Tr("Indexing the book"));
            else
                text = p.Started
                           ? platform::Format(platform::Tr("%s so far; indexing the book: %s of %s pages"),
                                              text, done, total)
                           : platform::Format(platform::Tr("%s so far; indexing the book"), text);
        }
    }
    status_.set_text(text);
}

void TSearchWindow::Choose(size_t index) {
    if (index >= hits_.size())
        return;
    const search::TSearchHit& hit = hits_[index];
    std::string match;
    if (!hit.Marks.empty())
        match = hit.Snippet.substr(hit.Marks[0].first, hit.Marks[0].second);
    if (TraceEnabled())
        Trace("search-choose " + book_.Pages().NameCodePage().ToUtf8(hit.Path) + " " + match);
    // The page is read in the main window; the search comes back as it was
    // with the next Search.
    hide();
    if (OnChoose)
        OnChoose(hit.Path, match);
}

bool TSearchWindow::on_key_press_event(GdkEventKey* event) {
    if (event->keyval == GDK_KEY_Escape) {
        hide();
        return true;
    }
    // Down from the field goes to the results.
    if (event->keyval == GDK_KEY_Down && query_.has_focus()) {
        // With no results there is no first row, and the key goes on to the usual handling.
        if (Gtk::ListBoxRow* first = list_.get_row_at_index(0)) {
            list_.select_row(*first);
            first->grab_focus();
            return true;
        }
    }
    return Gtk::Window::on_key_press_event(event);
}

bool TSearchWindow::on_delete_event(GdkEventAny*) {
    hide();
    // True keeps GTK from destroying the window, its default answer to a close request.
    return true;
}

} // namespace viewer
