/*
 * Keeps one book's bookmarks in a text file and in memory. The list holds the parsed bookmarks,
 * while the lines mirror the file's order, each being either an index into the list or the raw
 * text of a line that is no bookmark. Load fills both; Add and Remove change both and then have
 * Save rebuild the whole file, so comments and unreadable lines survive. Load must come before the
 * first change, because Save writes only what is in memory over the existing file.
 */
#include "viewer/Bookmarks.h"

#include "platform/CodePage.h"

#include <glib.h>
#include <utility>

namespace viewer {

namespace {

constexpr const char* kHeader =
    "# The reader's bookmarks of this book, one a line: the page, the place in it\n"
    "# (x y width height) and the title, separated by tabs.\n";

// A title on one line: tabs, line breaks and other control characters
// become spaces.
std::string OneLine(std::string_view text) {
    // Bytes from 0x80 up are left alone, so UTF-8 sequences stay whole.
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return out;
}

} // namespace

// An empty result has two meanings: with why empty the line is blank or a comment, otherwise why
// says what is wrong with it.
std::optional<TBookmark> ParseBookmarkLine(std::string_view line, std::string& why) {
    why.clear();
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
        return std::nullopt;
    const size_t first = line.find('\t');
    // Without a first tab the search must not run: npos + 1 wraps to 0 and would start over at the
    // beginning of the line.
    const size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    if (second == std::string_view::npos) {
        why = "not three fields separated by tabs";
        return std::nullopt;
    }
    const std::string_view page = line.substr(0, first);
    if (page.empty() || page.front() != '/') {
        why = "the page does not begin with \"/\"";
        return std::nullopt;
    }
    const std::optional<TPagePlace> place = ParsePagePlace(line.substr(first + 1, second - first - 1));
    if (!place) {
        why = "the place is not four whole numbers";
        return std::nullopt;
    }
    // Everything after the second tab is the title; further tabs in it become spaces in OneLine.
    const std::string_view title = line.substr(second + 1);
    if (!g_utf8_validate(title.data(), static_cast<gssize>(title.size()), nullptr)) {
        why = "the title is not UTF-8";
        return std::nullopt;
    }
    TBookmark bookmark;
    if (!platform::Utf8ToAnsi(page, bookmark.Page)) {
        why = "the page is not a name of this book's code page";
        return std::nullopt;
    }
    bookmark.Title = OneLine(title);
    bookmark.Place = *place;
    return bookmark;
}

// The page goes through OneLine too, since a tab or line break in it would shift the fields when
// the line is parsed again.
std::string BookmarkLine(const TBookmark& bookmark) {
    return OneLine(platform::AnsiToUtf8(bookmark.Page)) + "\t" + PagePlaceText(bookmark.Place) + "\t" +
           OneLine(bookmark.Title);
}

TBookmarks::TBookmarks(std::string folder) : folder_(std::move(folder)) {}

void TBookmarks::Load() {
    lines_.clear();
    list_.clear();
    gchar* data = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    // A missing file leaves the list empty without a warning; any other failure is warned about.
    if (!g_file_get_contents(File().c_str(), &data, &length, &error)) {
        if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
            g_warning("the bookmarks are not read from %s: %s", File().c_str(), error->message);
        g_clear_error(&error);
        return;
    }
    const std::string text(data, length);
    g_free(data);
    size_t number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + at, end - at);
        // Steps past the line break. A last line without one puts at beyond the size and ends the
        // loop, and a final line break adds no empty line.
        at = end + 1;
        ++number;
        std::string why;
        if (std::optional<TBookmark> bookmark = ParseBookmarkLine(line, why)) {
            // The size before the push is the index the bookmark is about to get, so this line has
            // to come first.
            lines_.push_back({list_.size(), {}});
            list_.push_back(std::move(*bookmark));
            continue;
        }
        if (!why.empty())
            g_warning("%s, line %zu, is kept but not listed: %s", File().c_str(), number, why.c_str());
        lines_.push_back({std::nullopt, std::string(line)});
    }
}

bool TBookmarks::Add(TBookmark bookmark) {
    // Cleaned here as well as in BookmarkLine, so that the title listed now is the one a later
    // Load gives.
    bookmark.Title = OneLine(bookmark.Title);
    lines_.push_back({list_.size(), {}});
    list_.push_back(std::move(bookmark));
    return Save();
}

bool TBookmarks::Remove(size_t index) {
    if (index >= list_.size())
        return false;
    list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(index));
    std::vector<Line> kept;
    for (Line& line : lines_) {
        if (line.Bookmark && *line.Bookmark == index)
            continue;
        // Later bookmarks move down by one in the list, so their lines must follow. Removing index
        // 1 of three drops its line and turns index 2 into 1; lines of raw text stay in place.
        if (line.Bookmark && *line.Bookmark > index)
            --*line.Bookmark;
        kept.push_back(std::move(line));
    }
    lines_ = std::move(kept);
    return Save();
}

bool TBookmarks::Save() const {
    std::string text;
    // The header is added only when the first line is not a "#" line. Once loaded back, it is kept
    // as raw text, so it is not written twice.
    if (lines_.empty() || lines_.front().Bookmark || lines_.front().Text.rfind('#', 0) != 0)
        text = kHeader;
    for (const Line& line : lines_)
        text += (line.Bookmark ? BookmarkLine(list_[*line.Bookmark]) : line.Text) + "\n";
    g_mkdir_with_parents(folder_.c_str(), 0700);
    GError* error = nullptr;
    // A temporary file renamed over the old: a crash never leaves half of it.
    const bool ok =
        g_file_set_contents(File().c_str(), text.data(), static_cast<gssize>(text.size()), &error);
    if (!ok)
        g_warning("the bookmarks are not stored: %s", error->message);
    g_clear_error(&error);
    return ok;
}

} // namespace viewer
