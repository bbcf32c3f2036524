#pragma once

// The reader's bookmarks of one book: each a page of the book, the place in
// it and the page's title, in the book's own state folder beside the last
// page viewed (Bookmarks.txt). The file is one bookmark a line, so that it
// can be read and edited by hand:
//   PAGE <tab> X Y WIDTH HEIGHT <tab> TITLE
// in UTF-8, the page as the view's address has it after the port ("/a.html"
// or "/a.html#part"). Lines that begin with "#" and empty lines are kept as
// they are; so is a damaged line (with a warning): the reader does not
// list it, and never drops what someone wrote. No display needed.

#include "viewer/BookRegistry.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {

struct TBookmark {
    std::string Page;  // ANSI, as the book session keeps pages
    std::string Title; // UTF-8, one line
    TPagePlace Place;
    bool operator==(const TBookmark&) const = default;
};

// One line of the file, read: a bookmark, or nothing for any other line
// (the reason in why, empty for a comment or an empty line).
std::optional<TBookmark> ParseBookmarkLine(std::string_view line, std::string& why);
std::string BookmarkLine(const TBookmark& bookmark);

class TBookmarks {
public:
    // The bookmarks in the book's state folder; nothing is read until Load.
    explicit TBookmarks(std::string folder);

    // Reads the file; a missing file is none. Each damaged line is one
    // warning.
    void Load();
    const std::vector<TBookmark>& List() const { return list_; }

    // A bookmark added at the end, or one taken out (its index in List).
    // The file is written at once, whole, through a temporary file.
    // A failure is one warning and false; the list changes all the same.
    bool Add(TBookmark bookmark);
    bool Remove(size_t index);

    std::string File() const { return folder_ + "/Bookmarks.txt"; }

private:
    bool Save() const;

    // The file's lines in order: a bookmark, or a line kept as it was.
    struct Line {
        std::optional<size_t> Bookmark; // its index in list_
        std::string Text;
    };
    std::string folder_;
    std::vector<Line> lines_;
    std::vector<TBookmark> list_;
};

} // namespace viewer
