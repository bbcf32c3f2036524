#include "browser/Find.h"

#include "browser/Browser.h"
#include "platform/JsonString.h"
#include "resources/Resources.h"

#include <cstdio>
#include <utility>

namespace browser {

namespace {

const char* Bool(bool b) {
    return b ? "true" : "false";
}

bool Has(const std::string& json, const char* field) {
    return json.find(field) != std::string::npos;
}

} // namespace

std::string FindScript(const FindRequest& r) {
    // The definition is evaluated every time and returns at once when this
    // document has it already: a new document in the view needs it again.
    return resources::Text("find.js") + "\nfolioquayFind.find({text: " + platform::JsonString(r.Text) +
           ", matchCase: " + Bool(r.MatchCase) + ", wholeWord: " + Bool(r.WholeWord) +
           ", down: " + Bool(r.Down) + ", fresh: " + Bool(r.Fresh) + "});";
}

void FindInPage(TBrowser& browser, const FindRequest& request,
                std::function<void(std::optional<FindResult>)> done) {
    browser.RunScript(FindScript(request), [done = std::move(done)](std::optional<std::string> answer) {
        if (!done)
            return;
        if (!answer || !Has(*answer, "\"type\":\"findResult\""))
            return done(std::nullopt);
        FindResult result;
        result.Searched = Has(*answer, "\"searched\":true");
        result.Found = Has(*answer, "\"found\":true");
        done(result);
    });
}

} // namespace browser
