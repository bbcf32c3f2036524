#pragma once

// The reading of one book in the main window: the page shown now and what
// is kept of it between runs (the last page viewed, the page's zoom), in
// the book's own state below the user's configuration folder. No display
// needed. A new piece of the book's state is one more pair of calls here
// over one more value of the book's state.

#include "viewer/BookRegistry.h"
#include "viewer/Bookmarks.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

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
    // it becomes the page shown now. Another page than before has no place
    // in it yet.
    void PageCompleted(std::string page);

    // The place in the page shown now: where a document of that page (the
    // fragment aside) was last scrolled to. A report for another document
    // is not the page's. A page reached through a fragment there keeps it.
    void PlaceReported(const std::string& page, const TPagePlace& place);
    const std::optional<TPagePlace>& Place() const { return place_; }
    // The place to scroll to once a top-level document of the book is laid
    // out, given once: the one stored with the last page viewed when the
    // book opens there, the last one reported when the view loads the page
    // again after its page process ended (RestoreAfterReload), or the one
    // asked for with RestoreAt. Any other page completing first drops it.
    std::optional<TPagePlace> TakePlaceToRestore(const std::string& page);
    void RestoreAfterReload();
    void RestoreAt(const std::string& page, const TPagePlace& place);

    // The book's bookmarks, read at Open and written at every change.
    const std::vector<TBookmark>& Bookmarks() const;
    // Bookmarks the page shown now at its place, under the title (UTF-8).
    void AddBookmark(const std::string& title);
    void RemoveBookmark(size_t index);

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
    std::unique_ptr<TBookmarks> bookmarks_;   // likewise
    std::string currentPage_;
    std::optional<TPagePlace> place_;
    std::optional<std::pair<std::string, TPagePlace>> toRestore_; // page and place
};

} // namespace viewer
