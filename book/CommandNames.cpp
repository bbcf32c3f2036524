/*
 * Maps a viewer command code to its English name; the views point at string literals, so they stay
 * valid for the whole run.
 */
#include "book/CommandNames.h"

namespace book {

std::string_view CommandName(unsigned code) {
    switch (code) {
    case cmdBack:
        return "Back";
    case cmdForward:
        return "Forward";
    case cmdStop:
        return "Stop";
    case cmdRefresh:
        return "Refresh";
    case cmdHome:
        return "Home";
    case cmdFind:
        return "Find";
    case cmdPrint:
        return "Print";
    case cmdAbout:
        return "About";
    case cmdClose:
        return "Close";
    case cmdSearch:
        return "Search";
    case cmdBookmarks:
        return "Bookmarks";
    // Reached by 7, the gap in the codes, and by 12 and above; the view's data() is null, so test
    // empty() before using it as a C string.
    default:
        return {};
    }
}

} // namespace book
