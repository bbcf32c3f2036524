// Writes the books that the window tests open, by name:
//   folioquay-gui-fixture NAME PATH [BOOKGUID]
// BOOKGUID replaces the book's own, so that runs side by side on one
// machine keep apart what they store.
// Each book is built here in code, so a test shows the exact settings it
// feeds the reader.

#include "tests/fonts/FontFixture.h"
#include "tests/support/FixtureMain.h"
#include "tests/support/Pictures.h"
#include "tools/pack/Pack.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// A page filled with one colour, so that a screenshot can tell which page
// is on screen; the whole page is a link to `next` when given.
std::string ColourPage(const std::string& title, const std::string& colour, const std::string& next = {}) {
    std::string body = next.empty() ? std::string()
                                    : "<a id=\"go\" href=\"" + next +
                                          "\" style=\"display:block;position:absolute;inset:0\">next</a>";
    return "<!DOCTYPE html><html><head><title>" + title +
           "</title><style>html,body{margin:0;height:100%;background:" + colour +
           "}a{color:transparent}</style></head><body>" + body + "</body></html>";
}

pack::BookSpec ClassicBook() {
    pack::BookSpec b;
    b.BookGuid = "{F0F0-GUI-TEST}";
    b.Title = "Fixture Book";
    b.AuthorName = "A. Tester";
    b.BookIcon = testsupport::MakeIco(32, 32, testsupport::Fill(32, 32, 0xFF2040C0));
    b.InterfaceKind = 0;
    b.WindowWidth = 640;
    b.WindowHeight = 480;
    b.BorderStyleCode = 2;
    b.ShowSystemMenu = 1;
    b.ShowMaximizeButton = 1;
    b.ShowMinimizeButton = 1;
    b.RememberLastPage = 1;
    b.Pages = {
        {"/index.html", ColourPage("Start", "#2e8b57", "second.html")},
        {"/second.html", ColourPage("Second", "#b03060")},
        {"/frames.html", "<!DOCTYPE html><html><head><title>Frames</title></head>"
                         "<frameset cols=\"50%,50%\"><frame src=\"left.html\"><frame src=\"right.html\">"
                         "</frameset></html>"},
        {"/left.html", ColourPage("Left", "#d2b48c", "inner.html")},
        {"/right.html", ColourPage("Right", "#4682b4")},
        {"/inner.html", ColourPage("Inner", "#800080")},
    };
    b.StartPage = "/index.html";
    return b;
}

// One book of every kind of file that real books carry and a web view
// must be told the type of, with names that need care in a request, and
// pages that keep what they store. Its start page tries each and puts the
// outcomes in its title, "kinds NAME=OUTCOME ...", and paints a tile per
// check, green when it worked.
pack::BookSpec KindsBook() {
    pack::BookSpec b = ClassicBook();
    b.BookGuid = "{F0F0-GUI-KINDS}";
    b.Title = "Kinds Book";
    b.WindowWidth = 800;
    b.WindowHeight = 600;
    b.RememberLastPage = 0;
    const std::string wasm("\0asm\x01\0\0\0"                           // header
                           "\x01\x07\x01\x60\x02\x7f\x7f\x01\x7f"      // type: (i32, i32) -> i32
                           "\x03\x02\x01\0"                            // one function of that type
                           "\x07\x07\x01\003add\0\0"                   // exported as "add"
                           "\x0a\x09\x01\x07\0\x20\0\x20\x01\x6a\x0b", // local.get 0, 1; i32.add
                           41);
    b.Pages = {
        {"/index.html", R"(<!DOCTYPE html>
<html><head><title>Kinds</title><style>
body { margin: 0; font: 14px sans-serif; background: #fff; }
.tile { display: inline-block; width: 80px; height: 40px; margin: 4px; background: #b03060; color: #fff; }
.tile.ok { background: #2e8b57; }
iframe { width: 180px; height: 60px; }
</style></head><body>
<div id="tiles"></div>
<img src="picture.svg" width="60" height="60" alt="">
<iframe src="spdx.html"></iframe><iframe src="bom.html"></iframe><iframe src="page.xhtml"></iframe>
<script>
const names = ['svg', 'spdx', 'bom', 'xhtml', 'module', 'wasm', 'plus', 'percent', 'rawpercent', 'local',
               'cookie', 'idb'];
const outcomes = {};
function record(name, outcome) {
    outcomes[name] = String(outcome);
    const tile = document.createElement('span');
    tile.className = 'tile' + (outcomes[name] === 'ok' || /^\d+$/.test(outcomes[name]) ? ' ok' : '');
    tile.textContent = name + ' ' + outcome;
    document.getElementById('tiles').appendChild(tile);
    if (names.every((n) => n in outcomes))
        document.title = 'kinds ' + names.map((n) => n + '=' + outcomes[n]).join(' ');
}
const picture = new Image();
picture.onload = () => record('svg', picture.naturalWidth > 0 ? 'ok' : 'empty');
picture.onerror = () => record('svg', 'broken');
picture.src = 'picture.svg';
// A page shown as text has no title; an XHTML page parsed as HTML has the
// type of HTML.
const frames = document.querySelectorAll('iframe');
const frameChecks = [['spdx', (d) => d.title === 'SPDX'], ['bom', (d) => d.title === 'BOM'],
                     ['xhtml', (d) => d.contentType === 'application/xhtml+xml']];
frames.forEach((frame, i) => {
    const check = () => record(frameChecks[i][0], frameChecks[i][1](frame.contentDocument) ? 'ok'
                                                  : frame.contentDocument.contentType);
    if (frame.contentDocument && frame.contentDocument.readyState === 'complete' &&
        frame.contentDocument.URL !== 'about:blank')
        check();
    else
        frame.addEventListener('load', check);
});
import('./module.mjs').then((m) => record('module', m.answer === 42 ? 'ok' : 'wrong'),
                              () => record('module', 'refused'));
if (typeof WebAssembly === 'object' && WebAssembly.instantiateStreaming)
    WebAssembly.instantiateStreaming(fetch('add.wasm'))
        .then((r) => record('wasm', r.instance.exports.add(2, 3) === 5 ? 'ok' : 'wrong'),
              () => record('wasm', 'refused'));
else
    record('wasm', 'none');
fetch('a+b.html').then((r) => record('plus', r.status === 200 ? 'ok' : r.status), () => record('plus', 'failed'));
// A link to "100%.html" is written with its "%" escaped, as a page maker writes it.
fetch('100%25.html').then((r) => record('percent', r.status === 200 ? 'ok' : r.status),
                        () => record('percent', 'failed'));
// The same written raw: the view sends the "%" as it stands.
fetch('100%.html').then((r) => record('rawpercent', r.status === 200 ? 'ok' : r.status),
                        () => record('rawpercent', 'failed'));
// What this book stored in its earlier runs, one more each run.
const local = Number(localStorage.getItem('runs') || 0);
localStorage.setItem('runs', local + 1);
record('local', local);
const cookie = Number((document.cookie.match(/(?:^|; )runs=(\d+)/) || [0, 0])[1]);
document.cookie = 'runs=' + (cookie + 1) + '; max-age=31536000; path=/';
record('cookie', cookie);
const opening = indexedDB.open('book', 1);
opening.onupgradeneeded = () => opening.result.createObjectStore('counts');
opening.onerror = () => record('idb', 'refused');
opening.onsuccess = () => {
    const store = opening.result.transaction('counts', 'readwrite').objectStore('counts');
    const get = store.get('runs');
    get.onsuccess = () => {
        const runs = get.result || 0;
        store.put(runs + 1, 'runs').onsuccess = () => record('idb', runs);
    };
};
</script></body></html>
)"},
        {"/picture.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"60\" height=\"60\">"
                         "<rect width=\"60\" height=\"60\" fill=\"#2e8b57\"/></svg>"},
        {"/spdx.html", "<!-- SPDX-License-Identifier: CC0-1.0 -->\n<!DOCTYPE html>\n"
                       "<html><head><title>SPDX</title></head><body>after a comment</body></html>"},
        {"/bom.html", "\xEF\xBB\xBF<!DOCTYPE html><html><head><title>BOM</title></head>"
                      "<body>after a byte-order mark</body></html>"},
        {"/page.xhtml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
         "<head><title>XHTML</title></head><body><p>an XHTML page</p></body></html>"},
        {"/module.mjs", "export const answer = 42;\n"},
        {"/add.wasm", wasm},
        {"/a+b.html", "<!DOCTYPE html><title>plus</title>a plus in the name"},
        {"/100%.html", "<!DOCTYPE html><title>percent</title>a percent sign in the name"},
    };
    b.StartPage = "/index.html";
    return b;
}

// A book whose start page puts in its title which edition of the book its
// own bytes, its script's and its style sheet's come from:
// "page-ONE script-ONE style-ONE". Stored uncompressed, so that editions
// named with words of one length make book files of one size.
pack::BookSpec EditionBook(const std::string& edition) {
    pack::BookSpec b = ClassicBook();
    b.BookGuid = "{F0F0-GUI-EDITION}";
    b.Title = "Edition Book";
    b.RememberLastPage = 0;
    auto stored = [](const std::string& text) { return pack::Payload::Raw(pack::Deflate(text, 0)); };
    b.Pages = {
        {"/index.html", stored("<!DOCTYPE html><html><head><title>page-" + edition +
                               "</title><link rel=\"stylesheet\" href=\"style.css\"><script src=\"app.js\">"
                               "</script></head><body>" +
                               edition + "</body></html>")},
        {"/style.css", stored("body { --edition: style-" + edition + "; background: #2e8b57; }")},
        {"/app.js",
         stored("addEventListener('DOMContentLoaded', () => { document.title += ' script-" + edition +
                " ' + getComputedStyle(document.body).getPropertyValue('--edition').trim(); });")},
    };
    b.StartPage = "/index.html";
    return b;
}

// A book of one long page, `height` pixels high, with the place "far"
// 3 000 pixels down (or near the end of a shorter page). A bar fixed at
// the top of the window holds, 100 pixels apart from x = 10: a link to
// "far", buttons that scroll at once (no smooth scrolling to wait out) to
// 1 500 and to 2 600 pixels, and a link to the start page.
pack::BookSpec LongBook(int height) {
    pack::BookSpec b = ClassicBook();
    b.BookGuid = "{F0F0-GUI-LONG}";
    const std::string far = std::to_string(std::min(3000, height - 100));
    b.Pages = {
        {"/long.html",
         "<!DOCTYPE html><html><head><title>Long</title><style>html,body{margin:0}"
         "body{height:" +
             std::to_string(height) +
             "px;background:linear-gradient(#2e8b57,#b03060)}#far{position:absolute;margin:0;top:" + far +
             "px}nav{position:fixed;top:0;left:0;right:0;height:24px;background:#fff}"
             "nav>*{position:absolute;top:2px;margin:0;padding:0 4px;font:14px "
             "sans-serif}</style></head><body>"
             "<nav><a href=\"#far\" style=\"left:6px\">far</a>"
             "<button onclick=\"window.scrollTo(0,1500)\" style=\"left:106px\">1500</button>"
             "<button onclick=\"window.scrollTo(0,2600)\" style=\"left:206px\">2600</button>"
             "<a href=\"index.html\" style=\"left:306px\">start</a></nav><p id=\"far\">far</p>"
             "</body></html>"},
        {"/index.html", ColourPage("Start", "#2e8b57")},
    };
    b.StartPage = "/long.html";
    return b;
}

using Maker = std::function<void(const std::string&)>;

// A BookGuid given on the command line, for every book written.
std::string g_bookGuid;

void Write(pack::BookSpec bookSpec, const std::string& path) {
    bookSpec.BookGuid = g_bookGuid.empty() ? testsupport::TaggedGuid(bookSpec.BookGuid) : g_bookGuid;
    pack::WriteContainerFile(bookSpec, path);
}

const std::map<std::string, Maker>& Makers() {
    static const std::map<std::string, Maker> makers = {
        {"classic", [](const std::string& p) { Write(ClassicBook(), p); }},
        {"frames",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.StartPage = "/frames.html";
             Write(b, p);
         }},
        {"kinds", [](const std::string& p) { Write(KindsBook(), p); }},
        // The same long page, and later editions of it twice as long and
        // shorter than the place reached.
        {"long", [](const std::string& p) { Write(LongBook(4000), p); }},
        {"long-double", [](const std::string& p) { Write(LongBook(8000), p); }},
        {"long-short", [](const std::string& p) { Write(LongBook(1000), p); }},
        {"edition-one", [](const std::string& p) { Write(EditionBook("one"), p); }},
        {"edition-two", [](const std::string& p) { Write(EditionBook("two"), p); }},
        {"forget",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.RememberLastPage = 0;
             Write(b, p);
         }},
        // A tool window wider than the 1024-pixel screen, above all others,
        // without minimize and maximize boxes.
        {"toolwindow",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.Title = "Tool Book";
             b.BorderStyleCode = 3;
             b.WindowWidth = 1200;
             b.WindowHeight = 300;
             b.StayOnTop = 1;
             Write(b, p);
         }},
        {"large",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.Title = "Large Book";
             b.WindowWidth = 800;
             b.WindowHeight = 600;
             Write(b, p);
         }},
        // An 800 x 600 skin of one colour with a transparent 40-pixel
        // corner at the top left, the browser in (100, 100)-(700, 500).
        {"largeskin",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.Title = "Large Skin";
             b.InterfaceKind = 1;
             std::vector<uint32_t> px = testsupport::Fill(800, 600, 0xFF405080);
             for (int y = 0; y < 40; ++y)
                 for (int x = 0; x < 40; ++x)
                     px[static_cast<size_t>(y) * 800 + x] = 0;
             b.SkinImage = testsupport::MakePng(800, 600, px);
             b.BrowserRect = {100, 100, 700, 500};
             Write(b, p);
         }},
        {"borderless",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.Title = "Borderless Book";
             b.BorderStyleCode = 0;
             b.WindowWidth = 500;
             b.WindowHeight = 400;
             Write(b, p);
         }},
        {"nomenu",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.Title = "Fixed Book";
             b.BorderStyleCode = 1;
             b.ShowSystemMenu = 0;
             Write(b, p);
         }},
        {"maximized",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.Title = "Maximized Book";
             b.Maximized = 1;
             Write(b, p);
         }},
        {"opening",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.Title = "Greeting Book";
             b.ShowOpeningMessage = 1;
             b.OpeningMessage =
                 "Welcome to the book.\r\nWrite to reader@example.com or visit www.example.com.";
             Write(b, p);
         }},
        {"closing",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.Title = "";
             b.ShowClosingMessage = 1;
             b.ClosingMessage = "Goodbye.";
             Write(b, p);
         }},
        {"screensaver",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.DisableScreenSaver = 1;
             Write(b, p);
         }},
        // Every closing step leaves a trace of its own: the last page, a
        // font file, the screen saver; and a closing message that a signal
        // must not wait for.
        {"signals",
         [](const std::string& p) {
             auto b = ClassicBook();
             b.DisableScreenSaver = 1;
             b.ShowClosingMessage = 1;
             b.ClosingMessage = "Goodbye.";
             b.FontStreams = {pack::Payload(fonttest::ReadFile(fonttest::kSourceFont))};
             Write(b, p);
         }},
        // A container whose header is cut short: the reader shows the design
        // window under "Invalid eBook".
        {"damaged",
         [](const std::string& p) {
             pack::Layout layout;
             std::string bytes = pack::BuildContainer(ClassicBook(), {}, &layout);
             std::string cut = bytes.substr(0, layout.Field("InterfaceKind"));
             cut += std::string("\0\0\0\0", 4); // the trailer: the header starts at 0
             std::ofstream(p, std::ios::binary) << cut;
         }},
        // Files that are no book at all, or a book cut in its directory.
        {"empty", [](const std::string& p) { std::ofstream(p, std::ios::binary); }},
        {"foreign",
         [](const std::string& p) {
             std::ofstream(p, std::ios::binary) << "Shopping list: bread, <b>milk</b> & tea.\n";
         }},
        {"truncated",
         [](const std::string& p) {
             std::string bytes = pack::BuildContainer(ClassicBook(), {});
             std::ofstream(p, std::ios::binary) << bytes.substr(0, bytes.size() - 9);
         }},
    };
    return makers;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || !Makers().count(argv[1])) {
        std::fprintf(stderr, "usage: folioquay-gui-fixture NAME PATH [BOOKGUID]\nnames:");
        for (const auto& [name, maker] : Makers())
            std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    if (argc == 4)
        g_bookGuid = argv[3];
    try {
        Makers().at(argv[1])(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "folioquay-gui-fixture: %s\n", e.what());
        return 1;
    }
    return 0;
}
