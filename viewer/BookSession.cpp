#include "viewer/BookSession.h"

#include "book/Book.h"
#include "server/PageAddress.h"

#include <glib.h>
#include <string_view>

namespace viewer {

namespace {

// Whether a page the book's state names is still a page of the book, found
// as the page server would find it (its query and fragment left off). A
// later edition of the book, or another book that had the same key, may
// have stored a page this one does not hold.
bool BookHoldsPage(const book::TBook& book, const std::string& page) {
    std::string_view target(page);
    target = target.substr(0, target.find('#'));
    std::string error;
    return server::ResolveTarget(
        target, book.TextCodePage(),
        [&](std::string_view path) { return book.Pages().Lookup(path).has_value(); }, error);
}

// A page path without its fragment: the document it names.
std::string_view Document(std::string_view page) {
    return page.substr(0, page.find('#'));
}

} // namespace

TBookSession::TBookSession(const book::TBook& book) : book_(book) {}

void TBookSession::Open() {
    registry_ = std::make_unique<TBookRegistry>(book_.Settings().BookGuid);
    TakePageToOpen();
}

void TBookSession::Open(const std::string& configRoot) {
    registry_ = std::make_unique<TBookRegistry>(configRoot, book_.Settings().BookGuid);
    TakePageToOpen();
}

void TBookSession::TakePageToOpen() {
    bookmarks_ = std::make_unique<TBookmarks>(registry_->Folder());
    bookmarks_->Load();
    const book::TBookSettings& settings = book_.Settings();
    currentPage_ = settings.StartPage;
    if (!settings.RememberLastPage)
        return;
    if (std::optional<std::string> last = registry_->ReadLastPageViewed()) {
        if (!book_.IsLoaded() || BookHoldsPage(book_, *last)) {
            currentPage_ = *last;
            if (std::optional<TPagePlace> place = registry_->ReadPlaceInPage())
                toRestore_.emplace(currentPage_, *place);
        } else
            g_warning("the last page viewed, %s, is not in this book; opening its start page", last->c_str());
    }
}

void TBookSession::Close() {
    if (registry_ && book_.Settings().RememberLastPage)
        registry_->WriteLastPageViewed(currentPage_, place_);
    registry_.reset();
    bookmarks_.reset();
}

const std::vector<TBookmark>& TBookSession::Bookmarks() const {
    static const std::vector<TBookmark> none;
    return bookmarks_ ? bookmarks_->List() : none;
}

void TBookSession::AddBookmark(const std::string& title) {
    if (bookmarks_)
        bookmarks_->Add({currentPage_, title, place_.value_or(TPagePlace{})});
}

void TBookSession::RemoveBookmark(size_t index) {
    if (bookmarks_)
        bookmarks_->Remove(index);
}

void TBookSession::PageCompleted(std::string page) {
    if (Document(page) != Document(currentPage_))
        place_.reset();
    currentPage_ = std::move(page);
}

void TBookSession::PlaceReported(const std::string& page, const TPagePlace& place) {
    if (Document(page) != Document(currentPage_))
        return;
    // Within the page a link to a fragment moves no document: the page
    // shown now is the page with that fragment.
    currentPage_ = page;
    place_ = place;
}

std::optional<TPagePlace> TBookSession::TakePlaceToRestore(const std::string& page) {
    std::optional<std::pair<std::string, TPagePlace>> wanted = std::move(toRestore_);
    toRestore_.reset();
    if (!wanted || Document(wanted->first) != Document(page))
        return std::nullopt;
    // The place holds until the reader scrolls, if the view says nothing.
    place_ = wanted->second;
    return wanted->second;
}

void TBookSession::RestoreAfterReload() {
    if (place_)
        toRestore_.emplace(currentPage_, *place_);
}

void TBookSession::RestoreAt(const std::string& page, const TPagePlace& place) {
    toRestore_.emplace(page, place);
}

std::optional<double> TBookSession::StoredZoom() const {
    return registry_ ? registry_->ReadZoomLevel() : std::nullopt;
}

void TBookSession::StoreZoom(double level) const {
    if (registry_)
        registry_->WriteZoomLevel(level);
}

} // namespace viewer
