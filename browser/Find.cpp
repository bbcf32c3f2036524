/*
 * Turns a find request into a script call, runs it in the view and reads the script's JSON answer
 * back into a FindResult. FindInPage joins the two halves, FindScript and ParseFindAnswer, neither
 * of which touches a view. The rectangle in the result stays in page pixels; MatchOnScreen
 * converts it on request, with the zoom and place the view has at that moment. No state is kept
 * here between searches: the request's Fresh field tells the script whether to start over.
 */
#include "browser/Find.h"

#include "browser/Browser.h"
#include "platform/JsonString.h"
#include "resources/Resources.h"

#include <algorithm>
#include <cstdio>
#include <gtk/gtk.h>
#include <utility>
#include <webkit2/webkit2.h>

namespace browser {

namespace {

const char* Bool(bool b) {
    return b ? "true" : "false";
}

// A plain substring test, so the answer must be written without spaces: "found": true with a blank
// after the colon would read as false.
bool Has(const std::string& json, const char* field) {
    return json.find(field) != std::string::npos;
}

// The whole number after "name": in the answer, or 0.
unsigned Number(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = json.find(key);
    if (at == std::string::npos)
        return 0;
    unsigned long value = 0;
    for (size_t i = at + key.size(); i < json.size() && json[i] >= '0' && json[i] <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned long>(json[i] - '0');
        // Checked after each digit, so with a 64-bit unsigned long 4294967296 comes back as
        // 4294967295 instead of being cut to 0 by the cast.
        if (value > 0xFFFFFFFFUL)
            return 0xFFFFFFFFU;
    }
    return static_cast<unsigned>(value);
}

} // namespace

std::string FindScript(const FindRequest& r) {
    // The definition is evaluated every time and returns at once when this
    // document has it already: a new document in the view needs it again.
    return resources::Text("find.js") + "\nfolioquayFind.find({text: " + platform::JsonString(r.Text) +
           ", matchCase: " + Bool(r.MatchCase) + ", wholeWord: " + Bool(r.WholeWord) +
           ", down: " + Bool(r.Down) + ", fresh: " + Bool(r.Fresh) + "});";
}

std::optional<FindResult> ParseFindAnswer(const std::string& answer) {
    if (!Has(answer, "\"type\":\"findResult\""))
        return std::nullopt;
    FindResult result;
    result.Searched = Has(answer, "\"searched\":true");
    result.Found = Has(answer, "\"found\":true");
    result.Index = Number(answer, "index");
    result.Count = Number(answer, "count");
    // "rect":[left,top,width,height], whole numbers that may be negative.
    if (const size_t at = answer.find("\"rect\":["); at != std::string::npos) {
        int values[4] = {0, 0, 0, 0};
        size_t i = at + 8;
        // Reads "-12,340,56,18]" as -12, 340, 56 and 18; a missing number stays 0. The bound on v
        // is tested before a digit is added, so v ends at 9999999 at most and fits an int.
        for (int& value : values) {
            const bool negative = i < answer.size() && answer[i] == '-';
            if (negative)
                ++i;
            long v = 0;
            for (; i < answer.size() && answer[i] >= '0' && answer[i] <= '9' && v < 1000000; ++i)
                v = v * 10 + (answer[i] - '0');
            value = static_cast<int>(negative ? -v : v);
            if (i < answer.size() && answer[i] == ',')
                ++i;
        }
        // An empty rectangle is not stored: the fields stay 0, which MatchOnScreen takes as "place
        // not known".
        if (values[2] > 0 && values[3] > 0) {
            result.MatchLeft = values[0];
            result.MatchTop = values[1];
            result.MatchWidth = values[2];
            result.MatchHeight = values[3];
        }
    }
    return result;
}

void FindInPage(TBrowser& browser, const FindRequest& request,
                std::function<void(std::optional<FindResult>)> done) {
    browser.RunScript(FindScript(request), [done = std::move(done)](std::optional<std::string> answer) {
        if (!done)
            return;
        done(answer ? ParseFindAnswer(*answer) : std::nullopt);
    });
}

std::optional<ScreenRect> MatchOnScreen(TBrowser& browser, const FindResult& match) {
    if (match.MatchWidth <= 0 || match.MatchHeight <= 0)
        return std::nullopt;
    GtkWidget* view = GTK_WIDGET(browser.View());
    GdkWindow* window = view ? gtk_widget_get_window(view) : nullptr;
    if (!window)
        return std::nullopt;
    int left = 0;
    int top = 0;
    gdk_window_get_origin(window, &left, &top);
    // A widget without a window of its own draws in its parent's, so the origin found above is the
    // parent's and the widget's offset in it must be added.
    if (!gtk_widget_get_has_window(view)) {
        GtkAllocation allocation;
        gtk_widget_get_allocation(view, &allocation);
        left += allocation.x;
        top += allocation.y;
    }
    // The page's pixels are the view's at its zoom level.
    const double zoom = webkit_web_view_get_zoom_level(browser.View());
    ScreenRect rect;
    rect.Left = left + static_cast<int>(match.MatchLeft * zoom);
    rect.Top = top + static_cast<int>(match.MatchTop * zoom);
    // Fractions are cut off, so a match 1 pixel wide at zoom 0.5 would get width 0; it is kept at
    // 1.
    rect.Width = std::max(1, static_cast<int>(match.MatchWidth * zoom));
    rect.Height = std::max(1, static_cast<int>(match.MatchHeight * zoom));
    return rect;
}

void ClearFindMarks(TBrowser& browser) {
    // A page that was never searched has nothing to clear.
    browser.RunScript("window.folioquayFind ? folioquayFind.clear() : false",
                      [](const std::optional<std::string>&) {});
}

} // namespace browser
