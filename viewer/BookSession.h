#pragma once

// The reading of one book in the main window: the page shown now and what
// is kept of it between runs (the last page viewed, the page's zoom), in
// the book's own state below the user's configuration folder. No display
// needed. A new piece of the book's state (a place in the page, bookmarks)
// is one more pair of calls here over one more value of the book's state.

#include "viewer/BookRegistry.h"

#include <memory>
#include <optional>
#include <string>

namespace book {
class TBook;
}

namespace viewer {

class TBookSession {
public:
    // The book outlives the session. Nothing is read before Open.
    explicit TBookSession(const book::TBook& book);
    TBookSession(const TBookSession&) = delete;
    TBookSession& operator=(const TBookSession&) = delete;

    // Opens the book's state, creating its key when missing whatever the
    // book remembers, and takes the page to open: the one stored by the last
    // run when the book remembers it and still holds it, else the start page.
    void Open();
    // The same below another configuration folder (tests).
    void Open(const std::string& configRoot);
    // Stores the page shown now when the book remembers it, and closes the
    // book's state; later calls read nothing and store nothing.
    void Close();

    // The page shown now, as a page path (ANSI): the start page, the one
    // stored by the last run, or the last completed document of the book.
    const std::string& CurrentPage() const { return currentPage_; }
    // A document of the book completed (of the window or of a frame alike):
    // it becomes the page shown now.
    void PageCompleted(std::string page) { currentPage_ = std::move(page); }

    // The page's zoom level stored by an earlier run, as stored (the caller
    // decides which levels it takes); nothing when there is none.
    std::optional<double> StoredZoom() const;
    // Kept at once, so that the level holds for the book's next run however
    // this one ends. A failure is the state's own warning.
    void StoreZoom(double level) const;

private:
    void TakePageToOpen();

    const book::TBook& book_;
    std::unique_ptr<TBookRegistry> registry_; // open from Open to Close
    std::string currentPage_;
};

} // namespace viewer
