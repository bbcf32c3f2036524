#pragma once

// Find in page: one search in the view's top-level document, run by the
// page-side find script (resources/find.js) in the reader's script world.

#include <functional>
#include <optional>
#include <string>

namespace browser {

class TBrowser;

struct FindRequest {
    std::string Text; // UTF-8
    bool MatchCase = false;
    bool WholeWord = false;
    bool Down = true;
    // The first search since the find dialog opened: it takes a fresh range
    // over the whole body instead of the one kept from the last search.
    bool Fresh = false;
};

struct FindResult {
    bool Searched = false; // false for a page without a body (a frameset)
    bool Found = false;
};

// The script that runs the request, for the view's top-level document.
std::string FindScript(const FindRequest& request);

// Runs one search. The match becomes the document's selection; no match
// leaves page and selection as they were. done (optional) gets the result,
// or nothing when the script could not run; it is not called once the
// browser is gone.
void FindInPage(TBrowser& browser, const FindRequest& request,
                std::function<void(std::optional<FindResult>)> done = {});

} // namespace browser
