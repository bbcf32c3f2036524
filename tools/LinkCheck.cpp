/*
 * Finds the references that a book's HTML pages and style sheets hold, and reports those that
 * reach no page and the pages that no chain of links from the start page reaches. PageReferences
 * turns a page's bytes into UTF-8 and gathers the references in one collector, fed by libxml2's
 * parser events or directly by the CSS scanner. ReferenceTarget makes each an absolute address,
 * and Resolve looks that up and remembers the answer. CheckLinks does this on several threads over
 * references gathered beforehand; WalkLinks reads the pages itself, one after another, within an
 * inflate budget. Both then search breadth first from the start page.
 */
#include "tools/LinkCheck.h"

#include "server/PageAddress.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <glib.h>
#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace tools {
namespace {

// Folds ASCII letters only, whatever the locale. UTF-8 bytes above 0x7F stay as they are and the
// length never changes, so offsets found in the result also hold in the original.
std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    return out;
}

// The dot must stand after the last slash: "/a.b/c" has no extension, "/a.b/C.HTM" has "htm".
std::string Extension(std::string_view name) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return Lower(name.substr(dot + 1));
}

bool IsCss(std::string_view name) {
    return Extension(name) == "css";
}

std::string Trim(std::string_view s) {
    const char* ws = " \t\n\r\f";
    const size_t first = s.find_first_not_of(ws);
    if (first == std::string_view::npos)
        return {};
    return std::string(s.substr(first, s.find_last_not_of(ws) - first + 1));
}

// Collects the references of one page. Spellings are compared after trimming, so the list holds
// each once, in the order first met.
class References {
public:
    // The set keeps a copy of its own, so r can still be moved into the list. Blank references are
    // dropped here, which lets callers pass on whatever they cut out.
    void Add(std::string_view reference) {
        std::string r = Trim(reference);
        if (!r.empty() && seen_.insert(r).second)
            list_.push_back(std::move(r));
    }
    // Empties the list but not seen_, so a collector serves one page: a reference added again
    // after this would be dropped as a duplicate.
    std::vector<std::string> Take() { return std::move(list_); }

    // url(...) and @import of a style sheet. A small scanner of CSS tokens:
    // comments and strings are stepped over whole.
    void Css(std::string_view css) {
        // The two lambdas and the loop share this position. It may end one past the size after an
        // unclosed string, so it is compared with the size before each access.
        size_t i = 0;
        // Called with i on the opening quote, and leaves it behind the closing one. A backslash is
        // dropped and the character after it kept, so an escaped quote does not end the string.
        auto readString = [&](char quote) {
            std::string value;
            ++i;
            while (i < css.size() && css[i] != quote) {
                if (css[i] == '\\' && i + 1 < css.size())
                    ++i;
                value += css[i++];
            }
            ++i;
            return value;
        };
        auto skipSpace = [&] {
            while (i < css.size() && g_ascii_isspace(css[i]))
                ++i;
        };
        while (i < css.size()) {
            const char c = css[i];
            if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
                const size_t end = css.find("*/", i + 2);
                i = end == std::string_view::npos ? css.size() : end + 2;
            } else if (c == '"' || c == '\'') {
                // The value is thrown away: a url( inside an ordinary string, as in content:
                // "url(x)", is text and no reference.
                readString(c);
            } else if ((c == 'u' || c == 'U') && Lower(css.substr(i, 4)) == "url(" &&
                       (i == 0 || !(g_ascii_isalnum(css[i - 1]) || css[i - 1] == '-'))) {
                // The character before was checked so that a longer name ending in url, such as
                // "curl(" or "my-url(", does not count.
                i += 4;
                skipSpace();
                if (i < css.size() && (css[i] == '"' || css[i] == '\'')) {
                    Add(readString(css[i]));
                } else {
                    // An unquoted address runs to the closing parenthesis, or to the end of the
                    // text when there is none. Add trims the space before the parenthesis: "url(
                    // a.png )" gives "a.png".
                    const size_t end = css.find(')', i);
                    Add(css.substr(i, (end == std::string_view::npos ? css.size() : end) - i));
                    i = end == std::string_view::npos ? css.size() : end;
                }
            } else if (c == '@' && Lower(css.substr(i, 7)) == "@import") {
                // Only the quoted form is read here. For "@import url(a.css)" the position is left
                // on the "u", and the next turn of the loop takes the url( branch.
                i += 7;
                skipSpace();
                if (i < css.size() && (css[i] == '"' || css[i] == '\''))
                    Add(readString(css[i]));
            } else {
                ++i;
            }
        }
    }

    // The candidates of a srcset: "url [descriptor], url [descriptor]".
    void Srcset(std::string_view value) {
        // Traced on "a.png, b.png 2x, c.png": "a.png," loses its comma, which ends that candidate
        // at once; "b.png" has none, so " 2x" is skipped up to the next comma; the skipping of
        // spaces and commas then leads to "c.png".
        size_t i = 0;
        while (i < value.size()) {
            while (i < value.size() && (g_ascii_isspace(value[i]) || value[i] == ','))
                ++i;
            const size_t start = i;
            // Only white space ends the URL, so a comma within it stays part of it.
            while (i < value.size() && !g_ascii_isspace(value[i]))
                ++i;
            std::string_view url = value.substr(start, i - start);
            // A URL may end in commas that separate it from the next one.
            bool lastInCandidate = false;
            while (!url.empty() && url.back() == ',') {
                url.remove_suffix(1);
                lastInCandidate = true;
            }
            Add(url);
            if (!lastInCandidate) {
                // The descriptors, up to the comma outside parentheses.
                int depth = 0;
                while (i < value.size() && !(value[i] == ',' && depth == 0)) {
                    depth += value[i] == '(' ? 1 : value[i] == ')' ? -1 : 0;
                    ++i;
                }
            }
        }
    }

    // One element's attributes (name, value, name, value, ..., null).
    void Element(std::string_view tag, const xmlChar** attrs) {
        // The tag must come in lower case, as OnStart passes it. The attribute names are lowered
        // here.
        const bool base = tag == "base";
        const bool object = tag == "object";
        const bool meta = tag == "meta";
        // A <link> is fetched only for the kinds a browser loads: a
        // <link rev="made" href="maintainer@host"> or rel="next" is no
        // reference of the book's.
        const bool link = tag == "link";
        // A link that is not fetched is left out whole, its style attribute included.
        if (link && !FetchedLink(attrs))
            return;
        bool refresh = false;
        // The two attributes of a refresh may come in either order, so they are only noted in the
        // loop and judged after it. The view points into the parser's attribute text, which lasts
        // for this call.
        std::string_view content;
        for (const xmlChar** a = attrs; a != nullptr && a[0] != nullptr; a += 2) {
            const std::string name = Lower(reinterpret_cast<const char*>(a[0]));
            const std::string_view value = a[1] != nullptr ? reinterpret_cast<const char*>(a[1]) : "";
            if (name == "href") {
                if (!base)
                    Add(value);
            } else if (name == "src" || name == "poster" || name == "background" ||
                       (name == "data" && object)) {
                Add(value);
            } else if (name == "srcset") {
                Srcset(value);
            } else if (name == "style") {
                Css(value);
            } else if (meta && name == "http-equiv") {
                refresh = Lower(value) == "refresh";
            } else if (meta && name == "content") {
                content = value;
            }
        }
        // <meta http-equiv="refresh" content="0; url=next.html">
        if (refresh) {
            // The search runs on the lowered copy, the cut on the original, so the target keeps
            // its letter case: in "0; URL=Next.html" the match is at 3 and the target starts at 7.
            const std::string lower = Lower(content);
            const size_t url = lower.find("url=");
            if (url != std::string::npos) {
                std::string target = Trim(content.substr(url + 4));
                // Takes what stands between the quotes. Without a closing quote, find gives npos,
                // and npos - 1 is still longer than the text, so the rest is taken.
                if (!target.empty() && (target[0] == '"' || target[0] == '\''))
                    target = target.substr(1, target.find(target[0], 1) - 1);
                Add(target);
            }
        }
    }

    // Whether a browser fetches what a <link> names: style sheets, icons,
    // preloads and fonts, by its rel's words.
    static bool FetchedLink(const xmlChar** attrs) {
        for (const xmlChar** a = attrs; a != nullptr && a[0] != nullptr; a += 2) {
            if (Lower(reinterpret_cast<const char*>(a[0])) != "rel" || a[1] == nullptr)
                continue;
            const std::string rel = Lower(reinterpret_cast<const char*>(a[1]));
            size_t i = 0;
            while (i < rel.size()) {
                while (i < rel.size() && g_ascii_isspace(rel[i]))
                    ++i;
                const size_t start = i;
                while (i < rel.size() && !g_ascii_isspace(rel[i]))
                    ++i;
                // One matching word is enough: rel="shortcut icon" fails on "shortcut" and passes
                // on "icon". Trailing white space yields an empty word, which matches nothing.
                const std::string_view word = std::string_view(rel).substr(start, i - start);
                if (word == "stylesheet" || word == "icon" || word == "apple-touch-icon" ||
                    word == "preload" || word == "modulepreload" || word == "font" || word == "manifest")
                    return true;
            }
        }
        return false;
    }

    // Text of a <style> element.
    std::string StyleText;
    // How many style elements are open; OnText gathers text only while it is above zero.
    int InStyle = 0;

private:
    std::set<std::string> seen_;
    std::vector<std::string> list_;
};

// The HTML parser's events: elements and the text of style elements.
void OnStart(void* context, const xmlChar* name, const xmlChar** attrs) {
    auto* refs = static_cast<References*>(static_cast<htmlParserCtxtPtr>(context)->_private);
    const std::string tag = Lower(reinterpret_cast<const char*>(name));
    refs->Element(tag, attrs);
    if (tag == "style")
        ++refs->InStyle;
}

void OnEnd(void* context, const xmlChar* name) {
    auto* refs = static_cast<References*>(static_cast<htmlParserCtxtPtr>(context)->_private);
    // The count is tested first so that a stray end tag cannot take it below zero. The sheet is
    // scanned only now because its text may arrive in several pieces, and a token could be split
    // between two of them.
    if (refs->InStyle > 0 && Lower(reinterpret_cast<const char*>(name)) == "style") {
        --refs->InStyle;
        refs->Css(refs->StyleText);
        refs->StyleText.clear();
    }
}

// Serves both text events, since libxml2 hands over the content of a style element as a CDATA
// block. The text has no terminating null to rely on; length counts.
void OnText(void* context, const xmlChar* text, int length) {
    auto* refs = static_cast<References*>(static_cast<htmlParserCtxtPtr>(context)->_private);
    if (refs->InStyle > 0)
        refs->StyleText.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

void Quiet(void*, const char*, ...) {}

void ParseHtml(const std::string& text, References& refs) {
    // The parser's global state is made once, before threads share it.
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    // The handlers not set below stay null, among them those that would build a document tree:
    // only the events are wanted.
    htmlSAXHandler sax{};
    sax.startElement = OnStart;
    sax.endElement = OnEnd;
    sax.characters = OnText;
    sax.cdataBlock = OnText;
    sax.warning = Quiet;
    sax.error = Quiet;
    // The parser takes the size as an int. A longer text yields no references.
    if (text.size() > static_cast<size_t>(INT32_MAX))
        return;
    htmlParserCtxtPtr ctxt = htmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
    if (ctxt == nullptr)
        return;
    // Our handler replaces the context's; the text is UTF-8 whatever the
    // page's own <meta charset> says (it was made so above).
    std::memcpy(ctxt->sax, &sax, sizeof sax);
    // libxml2 passes userData to the handlers as their first argument. They cast it back to the
    // parser context and find the collector in _private, so both fields must be set before parsing
    // starts.
    ctxt->_private = &refs;
    ctxt->userData = ctxt;
    htmlCtxtUseOptions(ctxt, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                 HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
    xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);
    htmlParseDocument(ctxt);
    // Freeing the parser context does not free a document attached to it, so that goes first.
    if (ctxt->myDoc != nullptr)
        xmlFreeDoc(ctxt->myDoc);
    htmlFreeParserCtxt(ctxt);
}

// Removes "." and ".." segments (RFC 3986, 5.2.4).
std::string RemoveDots(std::string_view path) {
    // The parts are views into path, joined again at the end. The path must begin with "/", as its
    // first byte is skipped unread. "/a/b/../c.html" keeps a, drops b and becomes "/a/c.html".
    std::vector<std::string_view> out;
    size_t at = 1;
    bool endsInFolder = false;
    // The end itself is a valid position: for "/a/" it gives one last empty part, which brings
    // back the closing slash.
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(at, end - at);
        // A last "." or ".." names a folder, so "/a/b/.." becomes "/a/" and not "/a".
        endsInFolder = part == "." || part == "..";
        if (part == "..") {
            // A ".." above the root is ignored.
            if (!out.empty())
                out.pop_back();
        } else if (part != ".") {
            out.push_back(part);
        }
        at = end + 1;
    }
    std::string result;
    for (std::string_view part : out)
        result += "/" + std::string(part);
    if (endsInFolder || result.empty())
        result += "/";
    return result;
}

} // namespace

bool HoldsReferences(std::string_view utf8Name) {
    const std::string ext = Extension(utf8Name);
    return ext == "html" || ext == "htm" || ext == "xhtml" || ext == "css";
}

std::vector<std::string> PageReferences(std::string_view utf8Name, std::string_view bytes,
                                        const platform::CodePage& codePage) {
    std::string text;
    // Bytes that are valid UTF-8 are taken as such, whatever the book's code page. Others are read
    // in that code page, or as Windows-1252 when it is UTF-8 itself, which these bytes have just
    // failed to be.
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
        text.assign(bytes);
    else
        text = codePage.Number() == platform::CodePage::kUtf8 ? platform::CodePage(1252).ToUtf8(bytes)
                                                              : codePage.ToUtf8(bytes);
    References refs;
    if (IsCss(utf8Name)) {
        refs.Css(text);
        return refs.Take();
    }
    ParseHtml(text, refs);
    return refs.Take();
}

// For the page "/docs/a.html", "../img/x y.png?v=1#top" becomes "/img/x%20y.png?v=1". An empty
// result means that there is nothing to look up: the reference leads out of the book or, like
// "#top", stays on its page.
std::string ReferenceTarget(std::string_view pageUtf8Name, std::string_view reference) {
    std::string r(reference);
    if (const size_t hash = r.find('#'); hash != std::string::npos)
        r.erase(hash);
    if (r.empty())
        return {};
    // A scheme (http:, mailto:, javascript:, data:) leaves the book.
    const size_t colon = r.find(':');
    // The colon must come before any "/" or "?" and follow a name that starts with a letter:
    // "mailto:x" is a scheme, "a/b:c.html" is a path.
    if (colon != std::string::npos && g_ascii_isalpha(r[0]) && r.find_first_of("/?", 0) > colon &&
        std::all_of(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(colon),
                    [](char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return {};
    // Done before the test for "//", so that two leading backslashes count as a host name too.
    std::replace(r.begin(), r.end(), '\\', '/');
    if (r.rfind("//", 0) == 0)
        return {};
    std::string query;
    // Set aside so that slashes and dots in the query are not taken for folders; it is put back
    // behind the finished path.
    if (const size_t q = r.find('?'); q != std::string::npos) {
        query = r.substr(q);
        r.erase(q);
    }
    std::string path;
    if (!r.empty() && r[0] == '/') {
        path = r;
    } else {
        const std::string_view page = pageUtf8Name;
        path = std::string(page.substr(0, page.rfind('/') + 1)) + r;
    }
    path = RemoveDots(path);
    // The web view escapes what an address cannot hold, as UTF-8.
    std::string target;
    for (unsigned char c : path + query) {
        // The percent sign is not in this list, so escapes already written in the reference stay
        // as they are. Other bytes are escaped singly: a two-byte letter such as é becomes %C3%A9.
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            target += hex;
        } else {
            target += static_cast<char>(c);
        }
    }
    return target;
}

namespace {

// Where a reference of a page leads: its entry, kLeaves for a reference
// out of the book, kBroken for one that reaches no page. looked keeps what
// was looked up (most targets recur on many pages: the style sheets, the
// index).
constexpr int64_t kLeaves = -2;
// Both marks are negative, so a test for zero or more picks out real entries.
constexpr int64_t kBroken = -1;

int64_t Resolve(const book::TBook& b, std::unordered_map<std::string, int64_t>& looked,
                std::string_view pageUtf8Name, std::string_view reference) {
    std::string target = ReferenceTarget(pageUtf8Name, reference);
    // Returned before the map is touched, so references out of the book take no room in it.
    if (target.empty())
        return kLeaves;
    // No structured binding: clang 14 (the fuzz build) cannot capture one in
    // the lambda below.
    const auto tried = looked.try_emplace(std::move(target), kBroken);
    const auto at = tried.first;
    // A new target starts as kBroken and stays so if the lookup below never asks for a path. A
    // known one skips the lookup.
    if (tried.second) {
        std::string error;
        // A folder's link reaches its index page, as the server answers it.
        (void)server::ResolveTargetOrIndex(
            at->first, b.TextCodePage(),
            [&b, at = at](std::string_view path) {
                // Each path asked for overwrites the one before. A miss stores the lookup's own
                // negative value, which callers compare with kBroken, so the two must stay equal.
                at->second = b.Pages().FindEntry(path);
                return at->second >= 0;
            },
            error);
    }
    return at->second;
}

// What a walk keeps of the targets it looked up, at most.
constexpr size_t kLookedTargets = size_t{1} << 18;

} // namespace

// The references are indexed by entry number; pages beyond the end of that list count as having
// none. With jobs at 0 or 1 the calling thread does all the work.
LinkReport CheckLinks(const book::TBook& b, const std::vector<std::vector<std::string>>& references,
                      unsigned jobs) {
    LinkReport report;
    const platform::CodePage& cp = b.TextCodePage();
    const size_t count = b.Pages().PageCount();
    // Written only after the threads have ended: vector<bool> packs its bits, so two threads could
    // not set neighbouring pages without a lock.
    std::vector<bool> reached(count, false);
    std::vector<std::vector<size_t>> links(count);
    // Sized beforehand and never resized while threads run. Each element of links and broken is
    // touched only by the thread that drew its number, so neither needs a lock.
    std::vector<std::vector<std::string>> broken(count);
    // Lookups are safe from any thread; pages are shared out in turn, and
    // each thread keeps what it has looked up.
    std::atomic<size_t> nextPage{0};
    auto resolve = [&] {
        std::unordered_map<std::string, int64_t> looked;
        // The atomic increment hands every number to one thread only, and a thread stops at its
        // first number past the end.
        for (size_t i = nextPage++; i < count && i < references.size(); i = nextPage++) {
            if (references[i].empty())
                continue;
            const std::string page = cp.ToUtf8(b.Pages().EntryPath(i));
            for (const std::string& reference : references[i]) {
                const int64_t to = Resolve(b, looked, page, reference);
                if (to >= 0)
                    links[i].push_back(static_cast<size_t>(to));
                else if (to == kBroken)
                    broken[i].push_back(reference);
            }
        }
    };
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread takes a share too.
    for (unsigned t = 1; t < jobs; ++t)
        threads.emplace_back(resolve);
    resolve();
    for (std::thread& t : threads)
        t.join();
    // Collected by entry number after the joins, so the order of the report does not depend on the
    // timing of the threads.
    for (size_t i = 0; i < count; ++i)
        for (std::string& reference : broken[i])
            report.Broken.emplace_back(cp.ToUtf8(b.Pages().EntryPath(i)), std::move(reference));
    std::deque<size_t> next;
    // When no entry matches the start page, the search has nowhere to begin and every page is
    // reported as unreached.
    if (const int64_t start = b.Pages().FindEntry(b.Settings().StartPage); start >= 0) {
        reached[static_cast<size_t>(start)] = true;
        next.push_back(static_cast<size_t>(start));
    }
    while (!next.empty()) {
        const size_t at = next.front();
        next.pop_front();
        for (size_t to : links[at])
            if (!reached[to]) {
                // Marked when queued, not when taken out, so a page enters the queue once and
                // links in a circle come to an end.
                reached[to] = true;
                next.push_back(to);
            }
    }
    for (size_t i = 0; i < count; ++i)
        if (!reached[i])
            report.Unreached.push_back(cp.ToUtf8(b.Pages().EntryPath(i)));
    return report;
}

// Returns false when the budget ran out; broken may have been called by then, unreached has not.
bool WalkLinks(book::TBook& b, TInflateBudget& budget,
               const std::function<void(std::string_view, std::string_view)>& broken,
               const std::function<void(std::string_view)>& unreached) {
    const platform::CodePage& cp = b.TextCodePage();
    book::TPageStore& pages = b.Pages();
    const TSharedStreams shared(pages);
    // The references of each shared stream, as the first entry that holds
    // it read them (a style sheet's or a page's).
    struct Kept {
        // The same bytes give other references when read as CSS than as HTML, so a kept list
        // serves only entries of the same kind.
        bool Done = false;
        bool Css = false;
        std::vector<std::string> References;
    };
    std::vector<Kept> kept(shared.Count());
    // The links found, in directory order of their pages: the walk from the
    // start page reads them by page.
    std::vector<std::pair<uint32_t, uint32_t>> links;
    std::unordered_map<std::string, int64_t> looked;
    // The start page is found on the way, as the lookup finds it (the first
    // entry of its name, letter case ignored): a book without links needs
    // no page index.
    std::string startFolded, folded;
    book::FoldPagePath(pages.NameCodePage(), b.Settings().StartPage, startFolded);
    int64_t start = -1;
    book::TByteBuffer bytes;
    std::vector<std::string> own;
    const bool whole =
        pages.ForEachEntry([&](size_t number, const book::TPageRef& ref, std::string_view path) {
            // Stands before the test for references, so a start page of any kind is found. Only
            // names of the right length are folded, and none after the first match.
            if (start < 0 && path.size() == b.Settings().StartPage.size()) {
                book::FoldPagePath(pages.NameCodePage(), path, folded);
                if (folded == startFolded)
                    start = static_cast<int64_t>(number);
            }
            const std::string name = cp.ToUtf8(path);
            if (!HoldsReferences(name))
                return true;
            const int64_t s = shared.Find(ref.DataOffset);
            const bool css = IsCss(name);
            // Points at the kept list or at own, so that a shared stream's list is not copied for
            // each entry using it.
            std::vector<std::string>* references = &own;
            if (s >= 0 && kept[static_cast<size_t>(s)].Done && kept[static_cast<size_t>(s)].Css == css) {
                references = &kept[static_cast<size_t>(s)].References;
            } else {
                bytes.clear();
                const bool read = pages.ExtractRef(ref, bytes);
                // What was inflated is charged even when the read failed. Returning false ends the
                // walk.
                if (!budget.Spend(bytes.size()))
                    return false;
                own = read ? PageReferences(name, bytes.view(), cp) : std::vector<std::string>();
                // A failed read is kept as an empty list, so the next entry of the same kind does
                // not try it again. The first list stays when a later entry reads the stream as
                // the other kind.
                if (s >= 0 && !kept[static_cast<size_t>(s)].Done)
                    kept[static_cast<size_t>(s)] = {true, css, own};
            }
            for (const std::string& reference : *references) {
                const int64_t to = Resolve(b, looked, name, reference);
                if (to >= 0)
                    links.emplace_back(static_cast<uint32_t>(number), static_cast<uint32_t>(to));
                else if (to == kBroken)
                    broken(name, reference);
            }
            // Checked once a page, so the map can pass the limit by one page's targets. Clearing
            // it loses nothing but time, as targets are then looked up anew.
            if (looked.size() > kLookedTargets)
                looked.clear();
            return true;
        });
    if (budget.Exceeded())
        return false;
    // The search needs neither, so their memory is given back before it starts.
    kept = {};
    looked = {};
    std::vector<bool> reached(pages.PageCount(), false);
    std::deque<uint32_t> next;
    if (start >= 0) {
        reached[static_cast<size_t>(start)] = true;
        next.push_back(static_cast<uint32_t>(start));
    }
    while (!next.empty()) {
        const uint32_t at = next.front();
        next.pop_front();
        // Needs links ordered by page, which the walk's order provides. The targets of one page
        // may be in any order: no pair of page at is less than (at, 0). With (0,3), (2,5), (2,1),
        // (4,0) and at = 2 this lands on (2,5), and the loop stops at (4,0).
        auto from = std::lower_bound(links.begin(), links.end(), std::make_pair(at, uint32_t{0}));
        for (; from != links.end() && from->first == at; ++from)
            if (!reached[from->second]) {
                reached[from->second] = true;
                next.push_back(from->second);
            }
    }
    // After a walk that stopped early some links are unknown, and a page could be called unreached
    // wrongly, so then none is named.
    if (whole)
        (void)pages.ForEachEntry([&](size_t number, const book::TPageRef&, std::string_view path) {
            if (!reached[number])
                unreached(cp.ToUtf8(path));
            return true;
        });
    return true;
}

} // namespace tools
