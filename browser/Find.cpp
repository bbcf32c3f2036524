#include "browser/Find.h"

#include "browser/Browser.h"
#include "resources/Resources.h"

#include <cstdio>
#include <utility>

namespace browser {

namespace {

// The text as a script's string literal. Every byte that could end the
// literal or the line is escaped; the rest is UTF-8 as it is.
std::string ScriptString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                        static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                // U+2028 and U+2029 end a line in older script parsers.
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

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
    return resources::Text("find.js") + "\nfolioquayFind.find({text: " + ScriptString(r.Text) +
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
