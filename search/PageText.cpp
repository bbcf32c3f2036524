#include "search/PageText.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <glib.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <mutex>
#include <string>
#include <vector>

namespace search {

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view end) {
    if (text.size() < end.size())
        return false;
    const std::string_view tail = text.substr(text.size() - end.size());
    return std::equal(tail.begin(), tail.end(), end.begin(),
                      [](char a, char b) { return LowerAscii(a) == b; });
}

// The charset names pages use for the code pages a book can be written in.
struct TCharsetName {
    std::string_view Name;
    int Number;
};
constexpr std::array kCharsets{
    TCharsetName{"utf-8", platform::CodePage::kUtf8},
    TCharsetName{"utf8", platform::CodePage::kUtf8},
    TCharsetName{"shift_jis", 932},
    TCharsetName{"shift-jis", 932},
    TCharsetName{"sjis", 932},
    TCharsetName{"x-sjis", 932},
    TCharsetName{"gb2312", 936},
    TCharsetName{"gbk", 936},
    TCharsetName{"euc-kr", 949},
    TCharsetName{"ks_c_5601-1987", 949},
    TCharsetName{"big5", 950},
    TCharsetName{"koi8-r", 20866},
    TCharsetName{"iso-8859-1", 1252},
    TCharsetName{"latin1", 1252},
    TCharsetName{"us-ascii", 1252},
};

// "windows-1251", "cp1251", "x-cp1251" or a name of the table; 0 for any
// other.
int CharsetNumber(std::string_view name) {
    for (const TCharsetName& known : kCharsets)
        if (known.Name == name)
            return known.Number;
    for (std::string_view prefix : {"windows-", "cp", "x-cp"}) {
        if (name.substr(0, prefix.size()) != prefix || name.size() == prefix.size() ||
            name.size() > prefix.size() + 5)
            continue;
        int number = 0;
        for (char c : name.substr(prefix.size())) {
            if (c < '0' || c > '9')
                return 0;
            number = number * 10 + (c - '0');
        }
        return number;
    }
    return 0;
}

// Elements whose content a reader never sees.
bool IsUnseen(std::string_view tag) {
    return tag == "script" || tag == "style" || tag == "template" || tag == "noscript" || tag == "head" ||
           tag == "select" || tag == "object" || tag == "iframe" || tag == "frameset";
}

// Elements that stand apart from the text around them: their ends part
// words ("<td>a</td><td>b</td>" is "a b", "<b>de</b>fault" is "default").
bool PartsWords(std::string_view tag) {
    static constexpr std::array<std::string_view, 43> kTags{
        "address", "article", "aside", "blockquote", "br",     "caption", "dd",      "details", "dialog",
        "div",     "dl",      "dt",    "fieldset",   "figure", "footer",  "form",    "h1",      "h2",
        "h3",      "h4",      "h5",    "h6",         "header", "hr",      "img",     "input",   "legend",
        "li",      "main",    "nav",   "ol",         "option", "p",       "pre",     "section", "summary",
        "table",   "td",      "th",    "tr",         "ul",     "button",  "textarea"};
    return std::find(kTags.begin(), kTags.end(), tag) != kTags.end();
}

// An attribute list that hides its element: hidden, or an inline style of
// display: none or visibility: hidden.
bool Hides(const xmlChar** attrs) {
    if (attrs == nullptr)
        return false;
    for (; attrs[0] != nullptr; attrs += 2) {
        const std::string_view name = reinterpret_cast<const char*>(attrs[0]);
        if (name == "hidden")
            return true;
        if (name != "style" || attrs[1] == nullptr)
            continue;
        std::string style;
        for (const char* c = reinterpret_cast<const char*>(attrs[1]); *c != 0; ++c)
            if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r')
                style += LowerAscii(*c);
        if (style.find("display:none") != std::string::npos ||
            style.find("visibility:hidden") != std::string::npos)
            return true;
    }
    return false;
}

constexpr size_t kMaxTitle = 1024;

// The parser's events collected into the page's text.
struct TCollector {
    struct TOpen {
        std::string Tag;
        bool Unseen = false;
    };
    std::vector<TOpen> Open;
    size_t Unseen = 0; // open elements that hide their content
    bool InTitle = false;
    bool HaveTitle = false;
    size_t MaxBody = 0;
    TPageText Text;
    htmlParserCtxtPtr Context = nullptr;

    static void Append(std::string& to, const char* text, size_t length, size_t max) {
        for (size_t i = 0; i < length && to.size() < max; ++i) {
            const char c = text[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                if (!to.empty() && to.back() != ' ')
                    to += ' ';
            } else {
                to += c;
            }
        }
    }
    void Part() {
        if (!Text.Body.empty() && Text.Body.back() != ' ')
            Text.Body += ' ';
    }
    void Start(std::string_view tag, const xmlChar** attrs) {
        const bool unseen = IsUnseen(tag) || Hides(attrs);
        // Void elements get an end event of their own from the parser.
        Open.push_back({std::string(tag), unseen});
        if (unseen)
            ++Unseen;
        if (tag == "title" && !HaveTitle)
            InTitle = true;
        if (PartsWords(tag))
            Part();
    }
    void End(std::string_view tag) {
        if (tag == "title" && InTitle) {
            InTitle = false;
            HaveTitle = true;
            while (!Text.Title.empty() && Text.Title.back() == ' ')
                Text.Title.pop_back();
        }
        // The parser closes what it opened, but a stray end tag may name an
        // element that is not open: it closes nothing.
        auto open = std::find_if(Open.rbegin(), Open.rend(), [&](const TOpen& o) { return o.Tag == tag; });
        if (open == Open.rend())
            return;
        for (auto it = Open.rbegin(); it != open + 1; ++it)
            Unseen -= it->Unseen ? 1 : 0;
        Open.erase(open.base() - 1, Open.end());
        if (PartsWords(tag))
            Part();
    }
    void Characters(const char* text, size_t length) {
        if (InTitle) {
            Append(Text.Title, text, length, kMaxTitle);
            return;
        }
        if (Unseen > 0)
            return;
        Append(Text.Body, text, length, MaxBody);
        if (Text.Body.size() >= MaxBody) {
            Text.Cut = true;
            xmlStopParser(Context);
        }
    }
};

TCollector& Of(void* context) {
    return *static_cast<TCollector*>(static_cast<htmlParserCtxtPtr>(context)->_private);
}

std::string Lower(const xmlChar* name) {
    std::string tag(reinterpret_cast<const char*>(name));
    std::transform(tag.begin(), tag.end(), tag.begin(), LowerAscii);
    return tag;
}

void OnStart(void* context, const xmlChar* name, const xmlChar** attrs) {
    Of(context).Start(Lower(name), attrs);
}

void OnEnd(void* context, const xmlChar* name) {
    Of(context).End(Lower(name));
}

void OnText(void* context, const xmlChar* text, int length) {
    Of(context).Characters(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

void Quiet(void*, const char*, ...) {}

// Cuts a character that a cut left unfinished at the end of UTF-8 text.
void TrimPartialCharacter(std::string& text) {
    size_t back = 0;
    while (back < text.size() && back < 4 &&
           (static_cast<unsigned char>(text[text.size() - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back >= text.size())
        return;
    const auto lead = static_cast<unsigned char>(text[text.size() - 1 - back]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (need != back + 1)
        text.resize(text.size() - 1 - back);
}

} // namespace

bool IsHtmlPage(std::string_view path) {
    for (std::string_view extension : {".htm", ".html", ".xhtml", ".xht", ".shtml"})
        if (EndsWithIgnoreCase(path, extension))
            return true;
    return false;
}

int PageCodePage(std::string_view html, const platform::CodePage& book) {
    if (html.substr(0, 3) == "\xEF\xBB\xBF")
        return platform::CodePage::kUtf8;
    std::string head(html.substr(0, 1024));
    std::transform(head.begin(), head.end(), head.begin(), LowerAscii);
    for (size_t at = head.find("charset"); at != std::string::npos; at = head.find("charset", at + 7)) {
        size_t i = at + 7;
        while (i < head.size() && (head[i] == ' ' || head[i] == '='))
            ++i;
        if (i < head.size() && (head[i] == '"' || head[i] == '\''))
            ++i;
        size_t end = i;
        while (end < head.size() &&
               ((head[end] >= 'a' && head[end] <= 'z') || (head[end] >= '0' && head[end] <= '9') ||
                head[end] == '-' || head[end] == '_'))
            ++end;
        const int number = CharsetNumber(std::string_view(head).substr(i, end - i));
        if (number != 0 && platform::CodePage::Supported(number))
            return number;
    }
    return book.Number();
}

TPageText ExtractPageText(std::string_view html, const platform::CodePage& book, size_t maxBody) {
    const int number = PageCodePage(html, book);
    // A NUL is no text; in every code page a book can have it is a byte of
    // its own, so it becomes a space before the conversion (which would
    // otherwise take each one apart).
    std::string bytes(html);
    std::replace(bytes.begin(), bytes.end(), '\0', ' ');
    std::string utf8;
    if (number == platform::CodePage::kUtf8 &&
        g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
        utf8 = std::move(bytes);
    else
        utf8 = number == book.Number() ? book.ToUtf8(bytes) : platform::CodePage(number).ToUtf8(bytes);
    if (utf8.size() > static_cast<size_t>(INT_MAX))
        utf8.resize(INT_MAX);
    // The parser's global state is made once, before threads share it.
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });

    TCollector collector;
    collector.MaxBody = maxBody;
    htmlSAXHandler sax{};
    sax.startElement = OnStart;
    sax.endElement = OnEnd;
    sax.characters = OnText;
    sax.cdataBlock = OnText;
    sax.ignorableWhitespace = OnText;
    sax.warning = Quiet;
    sax.error = Quiet;
    htmlParserCtxtPtr ctxt = htmlCreateMemoryParserCtxt(utf8.data(), static_cast<int>(utf8.size()));
    if (ctxt == nullptr)
        return {};
    // Our handler replaces the context's, so no tree is built; the text is
    // UTF-8 whatever the page's own <meta charset> says (it was made so
    // above).
    std::memcpy(ctxt->sax, &sax, sizeof sax);
    ctxt->_private = &collector;
    ctxt->userData = ctxt;
    collector.Context = ctxt;
    htmlCtxtUseOptions(ctxt, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                 HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
    xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);
    htmlParseDocument(ctxt);
    if (ctxt->myDoc != nullptr)
        xmlFreeDoc(ctxt->myDoc);
    htmlFreeParserCtxt(ctxt);

    TPageText text = std::move(collector.Text);
    if (!collector.HaveTitle)
        while (!text.Title.empty() && text.Title.back() == ' ')
            text.Title.pop_back();
    while (!text.Body.empty() && text.Body.back() == ' ')
        text.Body.pop_back();
    TrimPartialCharacter(text.Title);
    TrimPartialCharacter(text.Body);
    return text;
}

} // namespace search
