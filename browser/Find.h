#pragma once

// Find in page: one search through the view's top-level document and the
// documents of its frames, in document order, run by the page-side find
// script (resources/find.js) in the reader's script world.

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
    // The first search since the find dialog opened: it starts at the top
    // of the first document (or the end of the last, upwards) instead of at
    // the last match.
    bool Fresh = false;
};

struct FindResult {
    bool Searched = false; // false when no document of the page has text to search
    bool Found = false;
    unsigned Index = 0; // the match selected now, from 1; 0 when nothing was found
    unsigned Count = 0; // every match in the page and its frames
    // Where the match selected now stands in the view, in the page's
    // pixels from the view's top left corner; empty when not told.
    int MatchLeft = 0, MatchTop = 0, MatchWidth = 0, MatchHeight = 0;
};

struct ScreenRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

// Where the result's match stands on the screen (the view's zoom and its
// place on the screen applied), or nothing when it is not known.
std::optional<ScreenRect> MatchOnScreen(TBrowser& browser, const FindResult& match);

// The script that runs the request, for the view's top-level document.
std::string FindScript(const FindRequest& request);
// The result in the find script's answer, or nothing for another answer.
std::optional<FindResult> ParseFindAnswer(const std::string& answer);

// Runs one search. The match becomes the document's selection; no match
// leaves page and selection as they were. done (optional) gets the result,
// or nothing when the script could not run; it is not called once the
// browser is gone.
void FindInPage(TBrowser& browser, const FindRequest& request,
                std::function<void(std::optional<FindResult>)> done = {});
// Takes the marks of every match away, in every frame; the current match
// keeps its selection and its own mark.
void ClearFindMarks(TBrowser& browser);

} // namespace browser
