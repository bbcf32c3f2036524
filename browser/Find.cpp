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

// The whole number after "name": in the answer, or 0.
unsigned Number(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = json.find(key);
    if (at == std::string::npos)
        return 0;
    unsigned long value = 0;
    for (size_t i = at + key.size(); i < json.size() && json[i] >= '0' && json[i] <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned long>(json[i] - '0');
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

void ClearFindMarks(TBrowser& browser) {
    // A page that was never searched has nothing to clear.
    browser.RunScript("window.folioquayFind ? folioquayFind.clear() : false",
                      [](const std::optional<std::string>&) {});
}

} // namespace browser
