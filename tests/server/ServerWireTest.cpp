// The page server over real sockets, serving a real book: what every kind of
// request gets back, hostile ones included; many clients at once; Start and
// Stop; a taken port.
#include "WireClient.h"
#include "server/BookPageSource.h"
#include "server/HTTPServer.h"
#include "tests/book/BookFixture.h"
#include "tests/support/Pictures.h"
#include "tools/pack/Pack.h"

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <glib.h>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <set>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <vector>
#include <zlib.h>

namespace {

using server::FixedBody;
using server::THTTPServer;
using wiretest::Connection;
using wiretest::Exchange;
using wiretest::Reply;

std::string Repeat(std::string_view text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// Text that deflate cannot shrink to nothing, so a large page takes real
// inflation work.
std::string Noise(size_t size, uint32_t seed) {
    std::string out(size, ' ');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    return out;
}

// The port BookPortDraw gives the server book's BookGuid first.
constexpr int kServerBookPort = 30837;

const std::string kIndex = "<html><body>Start</body></html>";
const std::string kPicture = testsupport::MakePng(16, 16, testsupport::Fill(16, 16, 0xFF204080));
const std::string kBig = Noise(120000, 7);
const std::string kHuge = Noise(3 << 20, 11);

// A zlib stream whose check value is wrong: found only at its end.
std::string BadCheck(const std::string& bytes) {
    std::string z = pack::Deflate(bytes);
    z.back() = static_cast<char>(z.back() ^ 1);
    return z;
}

// A good zlib stream of size zero bytes, made a piece at a time: a page
// whose inflated size only its end tells.
std::string DeflatedZeros(uint64_t size) {
    z_stream z{};
    deflateInit(&z, Z_BEST_SPEED);
    const std::string zeros(size_t{1} << 20, '\0');
    std::string out;
    char buffer[65536];
    for (uint64_t left = size;;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        left -= piece;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(piece);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&z);
    return out;
}

// A stream damaged well past its first MiB of output: a byte of its deflate
// data changed at four fifths of its length.
std::string DamagedLate(const std::string& bytes) {
    std::string z = pack::Deflate(bytes);
    z[z.size() * 4 / 5] = static_cast<char>(z[z.size() * 4 / 5] ^ 0x55);
    return z;
}

pack::BookSpec ServerBook() {
    pack::BookSpec bookSpec;
    bookSpec.BookGuid = "5E1A0C4B-2D3F-4A5B-8C6D-7E8F9A0B1C2D";
    bookSpec.Title = "Server book";
    bookSpec.StartPage = "/index.html";
    bookSpec.Pages = {
        {"/index.html", kIndex},
        {"/page.htm", "<p>page</p>"},
        {"/a b.htm", "a-space-b"},
        {"/dir/a b.htm", "dir a-space-b"},
        {"/aA.htm", "aA"},
        {"/50%.htm", "fifty percent"},
        {"/a%.htm", "a percent"},
        {"/what?.htm", "question"},
        {"/empty.txt", ""},
        {"/picture.png", kPicture},
        {"/style.css", "body { color: red }"},
        {"/caf\xC9.htm", "cafe"}, // "É" in code page 1252
        {"/big.txt", kBig},
        // Names that only the target decoded once, "+" kept, reaches.
        {"/x+y.html", "x-plus-y"},
        {"/100%.html", "hundred percent"},
        {"/100% sure.html", "sure"},
        {"/tail%", "percent at the end"},
        {"/5%41.htm", "five-percent-41"}, // never reached: "%41" is an "A"
        {"/5A.htm", "five-A"},
        {"/a+b.htm", "a-plus-b"}, // never reached: "/a b.htm" comes first
        // One page of each kind the view must be told.
        {"/page.xhtml", "<html xmlns='http://www.w3.org/1999/xhtml'/>"},
        {"/module.mjs", "export const a = 1;"},
        {"/script.js", "var a = 1;"},
        {"/logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
        {"/code.wasm", std::string("\0asm\1\0\0\0", 8)},
        {"/UPPER.HTML", "<p>upper</p>"},
        {"/data.json", "{}"},
        {"/font.woff2", "wOF2"},
        {"/table.csv", "a,b"},             // the desktop's database knows it
        {"/notes.qqqzzz", "unknown kind"}, // nobody knows it
        {"/README", "no extension"},
        {"/dir.d/file", "dot in the folder only"},
        // Folders with an index page.
        {"/docs/index.html", "docs index"},
        {"/docs/deeper/index.htm", "deeper index"},
        {"/my folder/index.html", "spaced index"},
        {"/damaged.htm", pack::Payload::Raw(BadCheck("damaged"))},
        {"/huge.txt", kHuge},
        {"/huge-damaged.txt", pack::Payload::Raw(BadCheck(kHuge))},
        {"/huge-damaged-late.txt", pack::Payload::Raw(DamagedLate(kHuge))},
        // One byte over the largest page the reader inflates.
        {"/over-cap.txt", pack::Payload::Raw(DeflatedZeros((uint64_t{256} << 20) + 1))},
    };
    return bookSpec;
}

// Counts how many lookups run at the same time; each takes a while, as a
// large page's inflation does, and reads the page it finds.
class ConcurrencyProbe : public server::PageSource {
public:
    explicit ConcurrencyProbe(server::PageSource& inner) : inner_(inner) {}
    bool FindPage(std::string_view path, server::TFoundPage& page) override {
        const int now = inside_.fetch_add(1) + 1;
        for (int seen = most_.load(); now > seen && !most_.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        const bool found = inner_.FindPage(path, page) && inner_.ReadPage(page);
        inside_.fetch_sub(1);
        ++calls_;
        return found;
    }
    int Most() const { return most_; }
    int Calls() const { return calls_; }

private:
    server::PageSource& inner_;
    std::atomic<int> inside_{0};
    std::atomic<int> most_{0};
    std::atomic<int> calls_{0};
};

class ThrowingSource : public server::PageSource {
public:
    bool FindPage(std::string_view, server::TFoundPage&) override {
        throw std::runtime_error("the page store failed");
    }
};

class PageServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        file_ = new booktest::TempBook(pack::BuildContainer(ServerBook()));
        book_ = file_->Open().release();
        ASSERT_TRUE(book_->IsLoaded()) << book_->LoadError();
    }
    static void TearDownTestSuite() {
        delete book_;
        delete file_;
    }

    void SetUp() override {
        source_ = std::make_unique<server::BookPageSource>(book_->Pages());
        server_ = std::make_unique<THTTPServer>(*source_);
        server_->Start();
    }

    int Port() const { return server_->Port(); }
    std::string Host() const { return "127.0.0.1:" + std::to_string(Port()); }

    // Fills in "{host}" and "{port}".
    std::string Expand(std::string text) const {
        for (auto [key, value] : {std::pair<std::string, std::string>{"{host}", Host()},
                                  std::pair<std::string, std::string>{"{port}", std::to_string(Port())}})
            for (size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), value);
        return text;
    }

    static inline booktest::TempBook* file_ = nullptr;
    static inline book::TBook* book_ = nullptr;
    std::unique_ptr<server::BookPageSource> source_;
    std::unique_ptr<THTTPServer> server_;
};

std::string Get(std::string_view target, std::string_view method = "GET") {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: {host}\r\n";
}

std::string Ranged(std::string_view target, std::string_view range, std::string_view method = "GET") {
    return Get(target, method) + "Range: " + std::string(range) + "\r\n";
}

// Every answer but a page is text/html; a page carries the type of its
// extension or none; the Content-Length always gives the entity's length,
// also for HEAD. A page of known length may be asked for in part.
TEST_F(PageServer, RequestTable) {
    using namespace std::string_literals;
    const std::string longTarget = "/" + std::string(server::kMaxTargetBytes - 1, 'a');
    const std::string indexLength = "/" + std::to_string(kIndex.size());
    const std::string smuggled = "0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: {host}\r\n\r\n";
    const struct {
        std::string name;
        std::string head; // request line and headers, without the blank line
        std::string body;
        int status;
        std::optional<std::string> entity;                  // none: the fixed body of the status
        std::optional<std::string> type = std::nullopt;     // of a 200 or 206
        std::optional<std::string> range = std::nullopt;    // Content-Range
        std::optional<std::string> location = std::nullopt; // of a 301
    } cases[] = {
        {"page", Get("/index.html"), "", 200, kIndex, "text/html"},
        {"letter case ignored", Get("/INDEX.HTML"), "", 200, kIndex, "text/html"},
        {"query cut", Get("/page.htm?x=1"), "", 200, "<p>page</p>", "text/html"},
        {"query never decoded", Get("/page.htm?x=%zz&y=%25%"), "", 200, "<p>page</p>", "text/html"},
        {"query cut before decoding", Get("/what%3F.htm?x=1"), "", 200, "question", "text/html"},
        // A folder answers with its index page; named without its slash it
        // is sent to the slash form first.
        {"root", Get("/"), "", 200, kIndex, "text/html"},
        {"folder", Get("/docs/"), "", 200, "docs index", "text/html"},
        {"folder, letter case", Get("/DOCS/"), "", 200, "docs index", "text/html"},
        {"folder, query", Get("/docs/?q=1"), "", 200, "docs index", "text/html"},
        {"folder's .htm index", Get("/docs/deeper/"), "", 200, "deeper index", "text/html"},
        {"folder without its slash", Get("/docs"), "", 301, std::nullopt, std::nullopt, std::nullopt,
         "/docs/"},
        {"folder without its slash, query", Get("/docs/deeper?q=%zz"), "", 301, std::nullopt, std::nullopt,
         std::nullopt, "/docs/deeper/?q=%zz"},
        {"escaped folder without its slash", Get("/my%20folder"), "", 301, std::nullopt, std::nullopt,
         std::nullopt, "/my%20folder/"},
        {"raw space, folder without its slash", Get("/my folder"), "", 301, std::nullopt, std::nullopt,
         std::nullopt, "/my%20folder/"},
        {"HEAD of a folder without its slash", Get("/docs", "HEAD"), "", 301, std::nullopt, std::nullopt,
         std::nullopt, "/docs/"},
        {"folder without an index", Get("/dir/"), "", 404, std::nullopt},
        {"folder without an index nor its slash", Get("/dir"), "", 404, std::nullopt},
        {"index page of a page", Get("/index.html/"), "", 404, std::nullopt},
        {"unknown page", Get("/missing.htm"), "", 404, std::nullopt},
        {"plus", Get("/a+b.htm"), "", 200, "a-space-b", "text/html"},
        {"escaped plus", Get("/a%2Bb.htm"), "", 200, "a-space-b", "text/html"},
        {"escaped space", Get("/dir/a%20b.htm"), "", 200, "dir a-space-b", "text/html"},
        {"raw space", Get("/dir/a b.htm"), "", 200, "dir a-space-b", "text/html"},
        {"escaped letter", Get("/a%41.htm"), "", 200, "aA", "text/html"},
        {"doubly escaped percent", Get("/50%2525.htm"), "", 200, "fifty percent", "text/html"},
        {"percent percent", Get("/a%25%25.htm"), "", 200, "a percent", "text/html"},
        // The second decoding fails, but the target decoded once names a page.
        {"percent escaped once", Get("/50%25.htm"), "", 200, "fifty percent", "text/html"},
        {"bad escape", Get("/7%25.htm"), "", 500, "Invalid URL encoded character (%.h) at position 3"},
        {"bad escape 2", Get("/a%25zz"), "", 500, "Invalid URL encoded character (%zz) at position 3"},
        {"cut escape", Get("/a%25"), "", 500, "Error decoding URL style (%XX) encoded string at position 3"},
        {"zero-byte page", Get("/empty.txt"), "", 200, "", "text/plain"},
        {"picture", Get("/picture.png"), "", 200, kPicture, "image/png"},
        {"style sheet", Get("/style.css"), "", 200, "body { color: red }", "text/css"},
        {"code page byte", Get("/caf%C9.htm"), "", 200, "cafe", "text/html"},
        {"UTF-8 name", Get("/caf%C3%A9.htm"), "", 200, "cafe", "text/html"},
        {"UTF-8 name, upper case", Get("/CAF%C3%89.HTM"), "", 200, "cafe", "text/html"},
        {"not UTF-8", Get("/caf%FF%FE.htm"), "", 404, std::nullopt},
        {"not in the code page", Get("/%E2%98%83.htm"), "", 404, std::nullopt},
        {"HEAD", Get("/index.html", "HEAD"), "", 200, kIndex, "text/html"},
        {"HEAD unknown", Get("/missing.htm", "HEAD"), "", 404, std::nullopt},
        {"POST with a body", Get("/index.html", "POST") + "Content-Length: 14\r\n", "name=value&x=1", 200,
         kIndex, "text/html"},
        // Names with "+" and "%", as a web view escapes them.
        {"plus in the name", Get("/x+y.html"), "", 200, "x-plus-y", "text/html"},
        {"escaped plus in the name", Get("/x%2By.html"), "", 200, "x-plus-y", "text/html"},
        {"percent in the name", Get("/100%25.html"), "", 200, "hundred percent", "text/html"},
        {"percent in the name, query", Get("/100%25.html?q=1"), "", 200, "hundred percent", "text/html"},
        // A "%" written raw in a link, which a web view sends as it is: the
        // last lookup keeps it, decoding the well-formed escapes once.
        {"bare percent in the target", Get("/100%.html"), "", 200, "hundred percent", "text/html"},
        {"bare percent, letter case", Get("/100%.HTML"), "", 200, "hundred percent", "text/html"},
        {"bare percent, query", Get("/100%.html?q=%zz"), "", 200, "hundred percent", "text/html"},
        {"bare percent beside an escape", Get("/100%%20sure.html"), "", 200, "sure", "text/html"},
        {"bare percent at the end", Get("/tail%"), "", 200, "percent at the end"},
        {"well-formed escape decoded", Get("/5%41.htm"), "", 200, "five-A", "text/html"},
        {"bare percent, no such page", Get("/200%.html"), "", 404, std::nullopt},
        {"bare percent, escaped zero", Get("/100%.html%00"), "", 404, std::nullopt},
        {"plus page behind a space page", Get("/a%2Bb.htm"), "", 200, "a-space-b", "text/html"},
        // Content types by extension, without a charset.
        {"XHTML", Get("/page.xhtml"), "", 200, "<html xmlns='http://www.w3.org/1999/xhtml'/>",
         "application/xhtml+xml"},
        {"module script", Get("/module.mjs"), "", 200, "export const a = 1;", "text/javascript"},
        {"script", Get("/script.js"), "", 200, "var a = 1;", "text/javascript"},
        {"SVG", Get("/logo.svg"), "", 200, "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
        {"WebAssembly", Get("/code.wasm"), "", 200, std::string("\0asm\1\0\0\0", 8), "application/wasm"},
        {"extension in upper case", Get("/UPPER.HTML"), "", 200, "<p>upper</p>", "text/html"},
        {"JSON", Get("/data.json"), "", 200, "{}", "application/json"},
        {"web font", Get("/font.woff2"), "", 200, "wOF2", "font/woff2"},
        {"kind from the desktop", Get("/table.csv"), "", 200, "a,b", "text/csv"},
        {"unknown extension", Get("/notes.qqqzzz"), "", 200, "unknown kind"},
        {"no extension", Get("/README"), "", 200, "no extension"},
        {"dot in a folder name", Get("/dir.d/file"), "", 200, "dot in the folder only"},
        // Hostile targets: nothing outside the page directory is reachable.
        {"dot segments", Get("/dir/../index.html"), "", 404, std::nullopt},
        {"climbing out", Get("/../../../etc/passwd"), "", 404, std::nullopt},
        {"escaped dot segments", Get("/%2E%2E/%2e%2e/etc/passwd"), "", 404, std::nullopt},
        {"double slash", Get("//index.html"), "", 404, std::nullopt},
        {"escaped zero byte", Get("/index.html%00.png"), "", 404, std::nullopt},
        {"zero byte after both decodings", Get("/index.html%2500"), "", 404, std::nullopt},
        {"longest target", Get(longTarget), "", 404, std::nullopt},
        {"target too long", Get(longTarget + "a"), "", 414, std::nullopt},
        {"query too long", Get("/index.html?" + std::string(server::kMaxTargetBytes, 'q')), "", 414,
         std::nullopt},
        {"headers too long", Get("/index.html") + "X-Filler: " + std::string(9000, 'h') + "\r\n", "", 431,
         std::nullopt},
        // Requests that two readers could read two ways.
        {"Host twice", Get("/index.html") + "Host: {host}\r\n", "", 400, std::nullopt},
        {"a second Host elsewhere", Get("/index.html") + "Host: evil.example\r\n", "", 400, std::nullopt},
        {"two lengths", Get("/index.html", "POST") + "Content-Length: 3\r\nContent-Length: 5\r\n", "abc", 400,
         std::nullopt},
        {"one length twice", Get("/index.html", "POST") + "Content-Length: 3\r\nContent-Length: 3\r\n", "abc",
         200, kIndex, "text/html"},
        // Only the reader's own view may read the book.
        {"localhost", "GET /index.html HTTP/1.1\r\nHost: localhost:{port}\r\n", "", 200, kIndex, "text/html"},
        {"localhost, any case", "GET /index.html HTTP/1.1\r\nHost: LocalHost:{port}\r\n", "", 200, kIndex,
         "text/html"},
        {"HTTP/1.0 without Host", "GET /index.html HTTP/1.0\r\n", "", 200, kIndex, "text/html"},
        {"HTTP/1.1 without Host", "GET /index.html HTTP/1.1\r\n", "", 403, std::nullopt},
        {"rebound name", "GET /index.html HTTP/1.1\r\nHost: evil.example:{port}\r\n", "", 403, std::nullopt},
        {"rebound name, HTTP/1.0", "GET /index.html HTTP/1.0\r\nHost: evil.example\r\n", "", 403,
         std::nullopt},
        {"no port", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n", "", 403, std::nullopt},
        {"other port", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:{port}0\r\n", "", 403, std::nullopt},
        // Methods other than GET, HEAD and POST.
        {"PUT", Get("/index.html", "PUT") + "Content-Length: 3\r\n", "abc", 405, std::nullopt},
        {"DELETE", Get("/index.html", "DELETE"), "", 405, std::nullopt},
        {"OPTIONS", Get("*", "OPTIONS"), "", 405, std::nullopt},
        {"unknown method", Get("/index.html", "BREW"), "", 501, std::nullopt},
        // Header names with white space before the colon are no names: a
        // party that reads one as Transfer-Encoding frames the body another
        // way, so the rest would be a second request.
        {"space before a colon",
         Get("/index.html", "POST") +
             "Transfer-Encoding : chunked\r\nContent-Length: " + std::to_string(smuggled.size() - 4) + "\r\n",
         smuggled, 400, std::nullopt},
        {"tab before a colon", Get("/index.html") + "Accept\t: */*\r\n", "", 400, std::nullopt},
        {"space inside a name", Get("/index.html") + "X Name: a\r\n", "", 400, std::nullopt},
        {"Host with a space before its colon", "GET /index.html HTTP/1.1\r\nHost : {host}\r\n", "", 400,
         std::nullopt},
        // Raw control bytes in the target, a zero byte among them.
        {"zero byte", Get("/index.html\0/../secret"s), "", 400, std::nullopt},
        {"zero byte at the end", Get("/index.html\0"s), "", 400, std::nullopt},
        {"zero byte, a version after it", Get("/index.html\0HTTP/1.1"s), "", 400, std::nullopt},
        {"tab", Get("/index.html\t"), "", 400, std::nullopt},
        {"control byte", Get("/index\x01.html"), "", 400, std::nullopt},
        {"escape byte", Get("/index\x1B.html"), "", 400, std::nullopt},
        {"delete byte", Get("/index.html\x7F"), "", 400, std::nullopt},
        {"control byte in the query", Get("/index.html?a=\x02"), "", 400, std::nullopt},
        // One byte range: 206 with its place in the page; past the end 416.
        {"range", Ranged("/index.html", "bytes=0-9"), "", 206, kIndex.substr(0, 10), "text/html",
         "bytes 0-9" + indexLength},
        {"range from a byte on", Ranged("/index.html", "bytes=6-"), "", 206, kIndex.substr(6), "text/html",
         "bytes 6-30" + indexLength},
        {"last bytes", Ranged("/index.html", "bytes=-7"), "", 206, kIndex.substr(kIndex.size() - 7),
         "text/html", "bytes 24-30" + indexLength},
        {"one byte", Ranged("/index.html", "bytes=3-3"), "", 206, kIndex.substr(3, 1), "text/html",
         "bytes 3-3" + indexLength},
        {"range past the end cut", Ranged("/index.html", "bytes=30-999"), "", 206, kIndex.substr(30),
         "text/html", "bytes 30-30" + indexLength},
        {"more last bytes than the page", Ranged("/index.html", "bytes=-999"), "", 206, kIndex, "text/html",
         "bytes 0-30" + indexLength},
        {"unit in upper case, blanks", Ranged("/index.html", "BYTES= 0-1 "), "", 206, kIndex.substr(0, 2),
         "text/html", "bytes 0-1" + indexLength},
        {"last beyond 64 bits", Ranged("/index.html", "bytes=1-99999999999999999999999"), "", 206,
         kIndex.substr(1), "text/html", "bytes 1-30" + indexLength},
        {"HEAD of a range", Ranged("/index.html", "bytes=0-3", "HEAD"), "", 206, kIndex.substr(0, 4),
         "text/html", "bytes 0-3" + indexLength},
        {"range of a picture", Ranged("/picture.png", "bytes=1-3"), "", 206, kPicture.substr(1, 3),
         "image/png", "bytes 1-3/" + std::to_string(kPicture.size())},
        {"range of a streamed page", Ranged("/huge.txt", "bytes=2000000-2000099"), "", 206,
         kHuge.substr(2000000, 100), "text/plain", "bytes 2000000-2000099/" + std::to_string(kHuge.size())},
        {"end of a streamed page", Ranged("/huge.txt", "bytes=-5"), "", 206, kHuge.substr(kHuge.size() - 5),
         "text/plain",
         "bytes " + std::to_string(kHuge.size() - 5) + "-" + std::to_string(kHuge.size() - 1) + "/" +
             std::to_string(kHuge.size())},
        {"first byte past the end", Ranged("/index.html", "bytes=31-"), "", 416, std::nullopt, std::nullopt,
         "bytes *" + indexLength},
        {"first beyond 64 bits", Ranged("/index.html", "bytes=99999999999999999999999-"), "", 416,
         std::nullopt, std::nullopt, "bytes *" + indexLength},
        {"no last bytes", Ranged("/index.html", "bytes=-0"), "", 416, std::nullopt, std::nullopt,
         "bytes *" + indexLength},
        {"range of an empty page", Ranged("/empty.txt", "bytes=0-"), "", 416, std::nullopt, std::nullopt,
         "bytes */0"},
        // Ranges the server does not heed: the whole page.
        {"two ranges", Ranged("/index.html", "bytes=0-1,4-5"), "", 200, kIndex, "text/html"},
        {"last before first", Ranged("/index.html", "bytes=5-2"), "", 200, kIndex, "text/html"},
        {"other unit", Ranged("/index.html", "items=0-1"), "", 200, kIndex, "text/html"},
        {"no number", Ranged("/index.html", "bytes=a-b"), "", 200, kIndex, "text/html"},
        {"no dash", Ranged("/index.html", "bytes=3"), "", 200, kIndex, "text/html"},
        {"only a dash", Ranged("/index.html", "bytes=-"), "", 200, kIndex, "text/html"},
        {"range of a POST", Ranged("/index.html", "bytes=0-1", "POST"), "", 200, kIndex, "text/html"},
        {"range of a missing page", Ranged("/missing.htm", "bytes=0-1"), "", 404, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool head = c.head.compare(0, 5, "HEAD ") == 0;
        Reply r = Exchange(Port(), Expand(c.head) + "Connection: close\r\n\r\n" + c.body);
        ASSERT_TRUE(r.Complete);
        EXPECT_EQ(r.Status, c.status);
        const std::string entity = c.entity ? *c.entity : std::string(FixedBody(c.status));
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(entity.size()));
        EXPECT_EQ(r.Body, head ? "" : entity);
        const bool page = c.status == 200 || c.status == 206;
        EXPECT_EQ(r.Header("Content-Type"), page ? c.type : std::optional<std::string>("text/html"));
        EXPECT_EQ(r.Header("Allow"),
                  c.status == 405 ? std::optional<std::string>("GET, HEAD, POST") : std::nullopt);
        EXPECT_EQ(r.Header("Content-Range"), c.range);
        EXPECT_EQ(r.Header("Location"), c.location);
        EXPECT_EQ(r.Header("Accept-Ranges"), page ? std::optional<std::string>("bytes") : std::nullopt);
    }
}

// A name the view sends as UTF-8 is looked up once more in the book's own
// code page (the one its mark names), whatever the process's is: each book
// below is marked with another, so at most one of them could pass on the
// process's.
TEST(PageServerCodePage, NamesInTheBooksCodePage) {
    const struct {
        int codePage;
        std::vector<pack::Page> pages;
        // Each request's name, target, status and body.
        std::vector<std::tuple<const char*, std::string, int, std::string>> requests;
    } books[] = {
        {1250,
         {{"/w\xB9s.htm", "was-1250"}, {"/\xB9.htm", "a-ogonek"}},
         {{"UTF-8 name", "/w%C4%85s.htm", 200, "was-1250"},
          {"upper case", "/W%C4%84S.HTM", 200, "was-1250"},
          {"the code page's byte", "/w%B9s.htm", 200, "was-1250"},
          // U+00B9 is byte B9 in 1252 but has no byte in 1250.
          {"a character the book's code page lacks", "/%C2%B9.htm", 404, ""}}},
        {1251,
         {{"/\xEF\xF0\xE8.htm", "pri-1251"}, {"/\xE9.htm", "short-i"}},
         {{"UTF-8 name", "/%D0%BF%D1%80%D0%B8.htm", 200, "pri-1251"},
          {"upper case", "/%D0%9F%D0%A0%D0%98.htm", 200, "pri-1251"},
          {"one letter", "/%D0%B9.htm", 200, "short-i"},
          // U+00E9 is byte E9 in 1252 but has no byte in 1251.
          {"a character the book's code page lacks", "/%C3%A9.htm", 404, ""}}},
    };
    for (const auto& b : books) {
        SCOPED_TRACE(b.codePage);
        pack::BookSpec fixture;
        fixture.BookGuid = "{C0DE-PA6E-" + std::to_string(b.codePage) + "}";
        fixture.Title = "Code page book";
        fixture.Reserved3 = book::CodePageMark(b.codePage);
        fixture.Pages = b.pages;
        fixture.StartPage = b.pages.front().Path;
        booktest::TempBook file(pack::BuildContainer(fixture));
        const std::unique_ptr<book::TBook> opened = file.Open();
        ASSERT_TRUE(opened->IsLoaded()) << opened->LoadError();
        ASSERT_EQ(opened->MarkedCodePage(), b.codePage);
        server::BookPageSource source(opened->Pages());
        THTTPServer server(source);
        server.Start();
        const std::string host = "127.0.0.1:" + std::to_string(server.Port());
        for (const auto& [name, target, status, body] : b.requests) {
            SCOPED_TRACE(name);
            Reply r = Exchange(server.Port(), "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                                  "\r\nConnection: close\r\n\r\n");
            EXPECT_EQ(r.Status, status);
            EXPECT_EQ(r.Body, status == 200 ? body : std::string(FixedBody(status)));
        }
    }
}

// Requests far beyond the limits are refused by the HTTP layer itself.
TEST_F(PageServer, HugeRequestsAreRefused) {
    Reply target = Exchange(Port(), Expand(Get("/" + std::string(64 * 1024, 'a')) + "\r\n"));
    EXPECT_EQ(target.Status, 414);
    Reply headers =
        Exchange(Port(), Expand(Get("/index.html") + Repeat("X-Filler: hhhhhhhhhhhhhhhh\r\n", 2500)));
    EXPECT_EQ(headers.Status, 431);
    EXPECT_EQ(Exchange(Port(), Expand(Get("/index.html") + "Connection: close\r\n\r\n")).Status, 200);
}

// A POST body is read and dropped: the next request on the same connection
// is answered as usual.
TEST_F(PageServer, KeepAliveAfterPostBody) {
    Connection c(Port());
    ASSERT_TRUE(c.Connected());
    const std::string body(100000, 'p');
    ASSERT_TRUE(c.Send(Expand(Get("/page.htm", "POST") + "Content-Length: 100000\r\n\r\n") + body));
    Reply first = c.ReadReply();
    EXPECT_EQ(first.Status, 200);
    EXPECT_EQ(first.Body, "<p>page</p>");
    ASSERT_TRUE(c.Send(Expand(Get("/index.html") + "\r\n")));
    Reply second = c.ReadReply();
    EXPECT_EQ(second.Status, 200);
    EXPECT_EQ(second.Body, kIndex);
}

struct CurlResult {
    int Exit = -1;
    int Status = 0;
    std::string Headers;
    std::string Body;
};

// curl as the real client; --path-as-is keeps the target exactly as given.
CurlResult Curl(const std::string& args) {
    char headers[] = "/tmp/server-curl-h-XXXXXX";
    char body[] = "/tmp/server-curl-b-XXXXXX";
    ::close(mkstemp(headers));
    ::close(mkstemp(body));
    const std::string command = "curl -sS --path-as-is --max-time 20 -D " + std::string(headers) + " -o " +
                                body + " -w '%{http_code}' " + args;
    CurlResult r;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char code[16] = {};
        if (std::fgets(code, sizeof code, p) != nullptr)
            std::from_chars(code, code + std::strlen(code), r.Status);
        const int status = ::pclose(p);
        r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    auto slurp = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    r.Headers = slurp(headers);
    r.Body = slurp(body);
    std::remove(headers);
    std::remove(body);
    return r;
}

bool HasHeader(const std::string& headers, const std::string& name) {
    std::string lower;
    for (char c : headers)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("\n" + name + ":") != std::string::npos;
}

TEST_F(PageServer, CurlAsClient) {
    const std::string base = "'http://" + Host();
    CurlResult page = Curl(base + "/picture.png?x=1'");
    EXPECT_EQ(page.Status, 200);
    EXPECT_EQ(page.Body, kPicture);
    EXPECT_NE(page.Headers.find("Content-Type: image/png\r\n"), std::string::npos) << page.Headers;

    // curl escapes nothing by itself: the target goes out as a web view
    // would send these names.
    const struct {
        const char* target;
        const char* body;
        const char* type;
    } named[] = {{"/x+y.html", "x-plus-y", "text/html"},
                 {"/100%25.html", "hundred percent", "text/html"},
                 {"/logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"}};
    for (const auto& n : named) {
        SCOPED_TRACE(n.target);
        CurlResult r = Curl(base + n.target + "'");
        EXPECT_EQ(r.Status, 200);
        EXPECT_EQ(r.Body, n.body);
        EXPECT_NE(r.Headers.find(std::string("Content-Type: ") + n.type + "\r\n"), std::string::npos)
            << r.Headers;
    }
    CurlResult untyped = Curl(base + "/notes.qqqzzz'");
    EXPECT_EQ(untyped.Status, 200);
    EXPECT_FALSE(HasHeader(untyped.Headers, "content-type")) << untyped.Headers;

    CurlResult big = Curl(base + "/big.txt'");
    EXPECT_EQ(big.Status, 200);
    EXPECT_EQ(big.Body, kBig);

    // A byte range, as a media element seeks, and a folder followed to its
    // index page.
    CurlResult part = Curl("-r 100-199 " + base + "/big.txt'");
    EXPECT_EQ(part.Status, 206);
    EXPECT_EQ(part.Body, kBig.substr(100, 100));
    CurlResult folder = Curl("-L " + base + "/docs/deeper'");
    EXPECT_EQ(folder.Status, 200);
    EXPECT_EQ(folder.Body, "deeper index");

    CurlResult missing = Curl(base + "/dir/'");
    EXPECT_EQ(missing.Status, 404);
    EXPECT_EQ(missing.Body, server::kNotFoundPage);
    EXPECT_TRUE(HasHeader(missing.Headers, "content-type")) << missing.Headers;

    CurlResult bad = Curl(base + "/a%25zz'");
    EXPECT_EQ(bad.Status, 500);
    EXPECT_EQ(bad.Body, "Invalid URL encoded character (%zz) at position 3");

    CurlResult posted = Curl("--data 'a=1&b=2' " + base + "/page.htm'");
    EXPECT_EQ(posted.Status, 200);
    EXPECT_EQ(posted.Body, "<p>page</p>");
}

// A fault of the page store is answered 500 with its message.
TEST(PageServerFaults, ThrowingSourceGives500) {
    ThrowingSource source;
    THTTPServer server(source);
    server.Start();
    CurlResult r = Curl("'http://127.0.0.1:" + std::to_string(server.Port()) + "/index.html'");
    EXPECT_EQ(r.Status, 500);
    EXPECT_EQ(r.Body, "the page store failed");
    EXPECT_TRUE(HasHeader(r.Headers, "content-type"));
}

// Many clients at once all get the right bytes, and their lookups run side
// by side.
TEST_F(PageServer, ParallelClients) {
    server_.reset();
    ConcurrencyProbe probe(*source_);
    server_ = std::make_unique<THTTPServer>(probe);
    server_->Start();

    const struct {
        const char* target;
        const std::string* bytes;
    } pages[] = {{"/index.html", &kIndex}, {"/picture.png", &kPicture}, {"/big.txt", &kBig}};
    constexpr int kClients = 32, kRequests = 200;
    std::atomic<int> right{0};
    std::vector<std::thread> clients;
    clients.reserve(kClients);
    for (int t = 0; t < kClients; ++t) {
        clients.emplace_back([&, t] {
            Connection c(Port());
            for (int i = 0; i < kRequests && c.Connected(); ++i) {
                const auto& page = pages[(t + i) % 3];
                if (!c.Send(Expand(Get(page.target) + "\r\n")))
                    return;
                Reply r = c.ReadReply();
                if (r.Status == 200 && r.Body == *page.bytes)
                    ++right;
            }
        });
    }
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(right.load(), kClients * kRequests);
    EXPECT_EQ(probe.Calls(), kClients * kRequests);
    EXPECT_GE(probe.Most(), 2);
}

// The view keeps pages and asks whether its copy is still good: a page's
// entity tag comes from the book file and the entry, a matching
// If-None-Match is answered 304 without reading the page at all.
TEST_F(PageServer, Validators) {
    Reply first = Exchange(Port(), Expand(Get("/index.html") + "Connection: close\r\n\r\n"));
    ASSERT_EQ(first.Status, 200);
    const std::optional<std::string> etag = first.Header("ETag");
    ASSERT_TRUE(etag);
    EXPECT_EQ(
        *etag, "\"" + book_->Pages().FileIdentity() + "-" + [] {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", book_->Pages().Lookup("/index.html")->Entry);
            return std::string(hex);
        }() + "\"");
    EXPECT_EQ(first.Header("Cache-Control"), "max-age=3600");
    auto tagOf = [this](const char* path) {
        return *Exchange(Port(), Expand(Get(path) + "Connection: close\r\n\r\n")).Header("ETag");
    };
    EXPECT_EQ(tagOf("/INDEX.HTML"), *etag); // the same page by another spelling
    EXPECT_NE(tagOf("/page.htm"), *etag);
    // The damaged page's tag, as the server would give it: only a 304 can
    // show it, since reading the page fails.
    char place[16];
    std::snprintf(place, sizeof place, "%x", book_->Pages().Lookup("/damaged.htm")->Entry);
    const std::string damagedTag = "\"" + book_->Pages().FileIdentity() + "-" + place + "\"";

    const struct {
        const char* name;
        std::string target;
        std::string ifNoneMatch;
        const char* method;
        int status;
    } cases[] = {
        {"the page's tag", "/index.html", *etag, "GET", 304},
        {"weak form", "/index.html", "W/" + *etag, "GET", 304},
        {"in a list", "/index.html", "\"other\", " + *etag + " ,\"x\"", "GET", 304},
        {"any", "/index.html", "*", "GET", 304},
        {"HEAD", "/index.html", *etag, "HEAD", 304},
        {"another tag", "/index.html", "\"other\"", "GET", 200},
        {"another page's tag", "/page.htm", *etag, "GET", 200},
        {"unquoted", "/index.html", etag->substr(1, etag->size() - 2), "GET", 200},
        {"no such page", "/missing.htm", "*", "GET", 404},
        {"damaged page, its tag", "/damaged.htm", damagedTag, "GET", 304},
        {"damaged page", "/damaged.htm", "\"other\"", "GET", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = Exchange(Port(), Expand(Get(c.target, c.method)) + "If-None-Match: " + c.ifNoneMatch +
                                       "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(r.Status, c.status);
        if (c.status == 304) {
            EXPECT_EQ(r.Body, "");
            EXPECT_TRUE(r.Header("ETag"));
            EXPECT_EQ(r.Header("Cache-Control"), "max-age=3600");
            EXPECT_EQ(r.Header("Content-Type"), "text/html");
        }
        if (c.status == 200) {
            EXPECT_EQ(r.Header("ETag"), tagOf(c.target.c_str()));
        }
    }
    // A range is heeded only while If-Range names the page's own tag.
    for (const auto& [ifRange, status] : {std::pair<std::string, int>{*etag, 206},
                                          {"\"other\"", 200},
                                          {"W/" + *etag, 200},
                                          {"Sat, 01 Jan 2000 00:00:00 GMT", 200}}) {
        SCOPED_TRACE(ifRange);
        Reply r = Exchange(Port(), Expand(Get("/index.html")) + "Range: bytes=0-3\r\nIf-Range: " + ifRange +
                                       "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(r.Status, status);
        EXPECT_EQ(r.Body, status == 206 ? kIndex.substr(0, 4) : kIndex);
    }
}

// Pages over the largest whole page go out in pieces as they inflate, with
// their length, so that a page cut off never looks whole; one that is
// damaged anywhere, or inflates past the largest page, is not found.
TEST_F(PageServer, LargePagesAreStreamed) {
    const std::string base = "'http://" + Host();
    struct Case {
        const char* Target;
        int Status;
        const std::string* Body; // null: the not-found page
    };
    const Case cases[] = {
        {"/huge.txt", 200, &kHuge},          {"/huge.txt", 200, &kHuge}, // its size known from the first time
        {"/huge-damaged.txt", 404, nullptr}, {"/huge-damaged-late.txt", 404, nullptr},
        {"/over-cap.txt", 404, nullptr},
    };
    for (const Case& c : cases) {
        CurlResult r = Curl(base + c.Target + "'");
        EXPECT_EQ(r.Exit, 0) << c.Target;
        EXPECT_EQ(r.Status, c.Status) << c.Target;
        const std::string_view body = c.Body != nullptr ? std::string_view(*c.Body) : FixedBody(404);
        EXPECT_TRUE(r.Body == body) << c.Target << ": " << r.Body.size() << " bytes";
        EXPECT_NE(r.Headers.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
                  std::string::npos)
            << c.Target << r.Headers;
        EXPECT_EQ(r.Headers.find("Transfer-Encoding:"), std::string::npos) << c.Target << r.Headers;
    }
    CurlResult head = Curl("--head " + base + "/huge.txt'");
    EXPECT_EQ(head.Status, 200);
    ASSERT_GE(head.Body.size(), 4u); // --head: the header block and nothing after it
    EXPECT_EQ(head.Body.substr(head.Body.size() - 4), "\r\n\r\n");
    EXPECT_NE(head.Body.find("Content-Length: " + std::to_string(kHuge.size()) + "\r\n"), std::string::npos);
    CurlResult old = Curl("--http1.0 " + base + "/huge.txt'");
    EXPECT_EQ(old.Exit, 0);
    EXPECT_TRUE(old.Body == kHuge) << old.Body.size() << " bytes";
}

// A book file changed under a page being sent: the connection ends short of
// the length the answer gave, which every client takes for a failure, and
// the log names the page.
TEST(PageServerStreams, ChangedUnderAStreamIsCutShort) {
    const std::string page = Noise(16 << 20, 5);
    const std::string stream = pack::Deflate(page);
    pack::BookSpec fixture;
    fixture.BookGuid = "0C7E5B1A-9D2F-4E3A-8B6C-5D4E3F2A1B0C";
    fixture.StartPage = "/long.txt";
    fixture.Pages = {{"/long.txt", pack::Payload::Raw(stream)}};
    const std::string container = pack::BuildContainer(fixture);
    const size_t at = container.find(stream);
    ASSERT_NE(at, std::string::npos);
    booktest::TempBook file(container);
    std::unique_ptr<book::TBook> book = file.Open();
    ASSERT_TRUE(book->IsLoaded()) << book->LoadError();
    server::BookPageSource source(book->Pages());
    THTTPServer server(source);
    server.Start();
    struct Warnings {
        std::mutex Lock;
        std::vector<std::string> Lines;
    } warnings;
    const guint handler = g_log_set_handler(
        "folioquay", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
            auto* w = static_cast<Warnings*>(data);
            std::lock_guard lock(w->Lock);
            w->Lines.emplace_back(message);
        },
        &warnings);
    Connection c(server.Port());
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    ASSERT_TRUE(c.Send("GET /long.txt HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    ASSERT_TRUE(c.WaitReadable(10000)); // the first pass is done: the answer began
    {
        // The page's check value, at the end of its stream, changed.
        std::fstream out(file.Path(), std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(at + stream.size() - 1));
        out.put(static_cast<char>(stream.back() ^ 1));
    }
    const Reply r = wiretest::ParseReply(c.ReadToEnd());
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(page.size()));
    EXPECT_LT(r.Body.size(), page.size());
    EXPECT_TRUE(page.compare(0, r.Body.size(), r.Body) == 0);
    g_log_remove_handler("folioquay", handler);
    std::lock_guard lock(warnings.Lock);
    ASSERT_EQ(warnings.Lines.size(), 1u);
    EXPECT_EQ(warnings.Lines[0].rfind("page /long.txt cut off after ", 0), 0u) << warnings.Lines[0];
    EXPECT_NE(warnings.Lines[0].find(": incorrect data check"), std::string::npos) << warnings.Lines[0];
}

// A page the book holds but cannot give out reaches the view as "not
// found"; the reader's log says which page and why. A page that is simply
// not in the book is no damage and says nothing.
TEST_F(PageServer, DamagedPagesAreReported) {
    struct Warnings {
        std::mutex Lock;
        std::vector<std::string> Lines;
    } warnings;
    const guint handler = g_log_set_handler(
        "folioquay",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
            auto* w = static_cast<Warnings*>(data);
            std::lock_guard lock(w->Lock);
            w->Lines.emplace_back(message);
        },
        &warnings);
    struct Case {
        const char* Target;
        int Status;
        std::vector<std::string> Logged;
    };
    const Case cases[] = {
        {"/damaged.htm", 404, {"page /damaged.htm cannot be read: incorrect data check"}},
        {"/huge-damaged.txt", 404, {"page /huge-damaged.txt cannot be read: incorrect data check"}},
        {"/over-cap.txt", 404, {"page /over-cap.txt cannot be read: inflated item too large"}},
        {"/page.htm", 200, {}},
        {"/missing.htm", 404, {}},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(warnings.Lock);
            warnings.Lines.clear();
        }
        CurlResult r = Curl("'http://" + Host() + c.Target + "'");
        EXPECT_EQ(r.Status, c.Status) << c.Target;
        std::lock_guard lock(warnings.Lock);
        EXPECT_EQ(warnings.Lines, c.Logged) << c.Target;
    }
    g_log_remove_handler("folioquay", handler);
}

// A thousand connections that never finish their request hold no thread:
// the view's own requests are served all the while, and each slow one is
// closed once its head is overdue, however it trickles in.
TEST_F(PageServer, SlowClientsLockNobodyOut) {
    std::vector<std::unique_ptr<Connection>> slow;
    for (int i = 0; i < 1000; ++i) {
        slow.push_back(std::make_unique<Connection>(Port()));
        ASSERT_TRUE(slow.back()->Connected()) << i;
        ASSERT_TRUE(slow.back()->Send("GET /index.ht"));
    }
    for (int i = 0; i < 5; ++i) {
        const auto began = std::chrono::steady_clock::now();
        CurlResult r = Curl("'http://" + Host() + "/index.html'");
        EXPECT_EQ(r.Status, 200);
        EXPECT_EQ(r.Body, kIndex);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    }
    Connection kept(Port()); // one more connection, kept alive
    ASSERT_TRUE(kept.Send(Expand(Get("/page.htm") + "\r\n")));
    EXPECT_EQ(kept.ReadReply().Body, "<p>page</p>");
}

// Bodies that never come hold nothing either. A body too large to wait for
// (the server reads no body it needs) is not waited for: its request is
// answered as a GET at once and the connection closed. A small one must be
// in within the request's deadline, however it trickles. The view's own
// requests are served all the while.
TEST_F(PageServer, SlowBodiesLockNobodyOut) {
    struct Case {
        const char* Framing;
        const char* FirstBytes;
        bool AnsweredAtOnce; // else closed at the deadline, unanswered
    };
    const Case cases[] = {
        {"Content-Length: 1000000\r\n", "ab", true},
        {"Transfer-Encoding: chunked\r\n", "2\r\nab", true},
        {"Content-Length: 1000\r\n", "ab", false},
    };
    for (const Case& c : cases) {
        server_.reset();
        server_ = std::make_unique<THTTPServer>(*source_);
        if (!c.AnsweredAtOnce)
            server_->SetHeadDeadline(std::chrono::milliseconds(1500));
        server_->Start();
        const std::string head = Expand(Get("/index.html", "POST") + c.Framing + "\r\n");
        std::vector<std::unique_ptr<Connection>> slow;
        for (int i = 0; i < 1000; ++i) {
            slow.push_back(std::make_unique<Connection>(Port()));
            ASSERT_TRUE(slow.back()->Connected()) << c.Framing << i;
            ASSERT_TRUE(slow.back()->Send(head + c.FirstBytes)) << c.Framing << i;
        }
        for (int i = 0; i < 3; ++i) {
            CurlResult r = Curl("'http://" + Host() + "/index.html'");
            EXPECT_EQ(r.Status, 200) << c.Framing;
            EXPECT_EQ(r.Body, kIndex) << c.Framing;
        }
        const auto began = std::chrono::steady_clock::now();
        for (size_t i = 0; i < slow.size(); ++i) {
            Connection& connection = *slow[i];
            if (c.AnsweredAtOnce) {
                Reply r = connection.ReadReply();
                ASSERT_EQ(r.Status, 200) << c.Framing << i;
                EXPECT_EQ(r.Body, kIndex) << c.Framing << i;
                EXPECT_EQ(r.Header("Connection"), "close") << c.Framing << i;
            } else if (i == 0) {
                // One more byte every 200 ms: the deadline ends it all the same.
                bool closed = false;
                for (int sent = 0; sent < 40 && !closed; ++sent)
                    closed = !connection.Send("c") ||
                             (connection.WaitReadable(200) && connection.ClosedByServer());
                EXPECT_TRUE(closed) << c.Framing;
                EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(6));
            }
            EXPECT_TRUE(connection.ClosedByServer()) << c.Framing << i;
        }
    }
}

TEST_F(PageServer, HeadDeadline) {
    server_.reset();
    server_ = std::make_unique<THTTPServer>(*source_);
    server_->SetHeadDeadline(std::chrono::milliseconds(600));
    server_->Start();
    const std::string request = Expand(Get("/page.htm") + "\r\n");
    Connection silent(Port());
    Connection trickling(Port());
    Connection prompt(Port());
    // A head that keeps arriving, a byte at a time, past the deadline.
    const auto began = std::chrono::steady_clock::now();
    bool closed = false;
    for (size_t i = 0; i < request.size() - 1 && !closed; ++i) {
        closed = !trickling.Send(request.substr(i, 1)) ||
                 (trickling.WaitReadable(100) && trickling.ClosedByServer());
    }
    EXPECT_TRUE(closed || trickling.ClosedByServer());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
    EXPECT_TRUE(silent.ClosedByServer());
    // A head well within its time is answered, and the deadline starts
    // again for the next request on the same connection.
    Connection keptAlive(Port());
    ASSERT_TRUE(keptAlive.Send(request.substr(0, 10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(keptAlive.Send(request.substr(10)));
    EXPECT_EQ(keptAlive.ReadReply().Status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(keptAlive.Send(request));
    EXPECT_EQ(keptAlive.ReadReply().Status, 200);
}

TEST_F(PageServer, StopClosesAndStartServesTheSamePort) {
    const int port = Port();
    Connection idle(port); // kept alive after one answer
    ASSERT_TRUE(idle.Send(Expand(Get("/page.htm") + "\r\n")));
    ASSERT_EQ(idle.ReadReply().Status, 200);
    Connection halfway(port); // in the middle of its request line
    ASSERT_TRUE(halfway.Send("GET /index.ht"));
    Connection silent(port); // connected, nothing sent

    server_->Stop();
    EXPECT_FALSE(server_->Active());
    EXPECT_TRUE(idle.ClosedByServer());
    EXPECT_TRUE(halfway.ClosedByServer());
    EXPECT_TRUE(silent.ClosedByServer());
    Connection refused(port);
    EXPECT_FALSE(refused.Connected());
    EXPECT_EQ(refused.Error(), ECONNREFUSED);
    server_->Stop(); // stopping twice does nothing

    server_->Start();
    server_->Start(); // starting twice does nothing
    EXPECT_TRUE(server_->Active());
    EXPECT_EQ(server_->Port(), port);
    EXPECT_EQ(Exchange(port, Expand(Get("/index.html") + "Connection: close\r\n\r\n")).Body, kIndex);
}

// A socket listening on 127.0.0.1 at the given port, or -1.
int Listen(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(PageServer, TakenPort) {
    server_->Stop();
    const int port = Port();
    int other = Listen(port);
    ASSERT_GE(other, 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            server_->Start();
            ADD_FAILURE() << "Start succeeded on a taken port";
        } catch (const server::ServerError& e) {
            EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
        }
        EXPECT_FALSE(server_->Active());
        EXPECT_EQ(server_->Port(), port);
    }
    ::close(other);
    server_->Start();
    EXPECT_EQ(Exchange(port, Expand(Get("/index.html") + "Connection: close\r\n\r\n")).Body, kIndex);
}

TEST_F(PageServer, PortDrawnOnceInRange) {
    for (int i = 0; i < 2000; ++i) {
        const int port = THTTPServer::DrawPort();
        ASSERT_GE(port, 1024);
        ASSERT_LE(port, 31023);
    }
    // A draw that lands on a taken port is drawn again, at construction only.
    int taken = Listen(0);
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const int takenPort = ntohs(a.sin_port);
    std::vector<int> draws = {takenPort, takenPort, Port() == 30001 ? 30002 : 30001};
    size_t next = 0;
    THTTPServer redrawn(*source_, [&] { return draws[std::min(next++, draws.size() - 1)]; });
    EXPECT_EQ(redrawn.Port(), draws[2]);
    EXPECT_EQ(next, 3u);
    ::close(taken);
}

// The port, and so the view's origin with its stored data, follows from the
// book: the same BookGuid draws the same port at every run, different books
// spread over the range, and a port that cannot be bound is drawn again from
// the same sequence.
TEST_F(PageServer, PortFromBookGuid) {
    const std::string guids[] = {"",
                                 "5E1A0C4B-2D3F-4A5B-8C6D-7E8F9A0B1C2D",
                                 "{0F6F9D1E-0000-4000-8000-000000000001}",
                                 "{0F6F9D1E-0000-4000-8000-000000000002}",
                                 std::string(300, 'g'),
                                 "caf\xC9 \x01\xFF"};
    std::set<int> first;
    for (const std::string& guid : guids) {
        SCOPED_TRACE(guid);
        THTTPServer::PortDraw draw = THTTPServer::BookPortDraw(guid);
        THTTPServer::PortDraw again = THTTPServer::BookPortDraw(guid);
        std::vector<int> ports;
        for (int i = 0; i < 200; ++i) {
            ports.push_back(draw());
            ASSERT_EQ(again(), ports.back());
            ASSERT_GE(ports.back(), 1024);
            ASSERT_LE(ports.back(), 31023);
        }
        EXPECT_GT(std::set<int>(ports.begin(), ports.end()).size(), 190u); // the sequence moves on
        first.insert(ports.front());
    }
    EXPECT_EQ(first.size(), std::size(guids));
    // Fixed for good: a book whose port moved would lose its stored data.
    EXPECT_EQ(THTTPServer::BookPortDraw("5E1A0C4B-2D3F-4A5B-8C6D-7E8F9A0B1C2D")(), kServerBookPort);

    THTTPServer::PortDraw sequence = THTTPServer::BookPortDraw(guids[2]);
    const int usual = sequence();
    const int next = sequence();
    {
        THTTPServer same(*source_, THTTPServer::BookPortDraw(guids[2]));
        EXPECT_EQ(same.Port(), usual);
        same.Start();
        EXPECT_EQ(Exchange(usual, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(usual) +
                                      "\r\nConnection: close\r\n\r\n")
                      .Body,
                  kIndex);
        // While that one listens, the same book draws again.
        THTTPServer second(*source_, THTTPServer::BookPortDraw(guids[2]));
        EXPECT_EQ(second.Port(), next);
        // Also while it is stopped (a dialog of its own in front): two
        // copies of one book never share a port.
        same.Stop();
        THTTPServer third(*source_, THTTPServer::BookPortDraw(guids[2]));
        EXPECT_NE(third.Port(), usual);
        EXPECT_NE(third.Port(), next);
        same.Start();
    }
    THTTPServer afterwards(*source_, THTTPServer::BookPortDraw(guids[2]));
    EXPECT_EQ(afterwards.Port(), usual);
}

// However many copies of one book run, each has a port of its own: more
// copies than the draws tried for an unbindable port pass over every port
// the others claim, and all of them listen at once.
TEST_F(PageServer, ManyCopiesOfOneBookNeverSharePort) {
    const std::string guid = "{0F6F9D1E-0000-4000-8000-00000000C0DE}";
    std::vector<std::unique_ptr<THTTPServer>> copies;
    std::set<int> ports;
    for (int i = 0; i < server::kPortDraws + 3; ++i) {
        copies.push_back(std::make_unique<THTTPServer>(*source_, THTTPServer::BookPortDraw(guid)));
        EXPECT_TRUE(ports.insert(copies.back()->Port()).second)
            << "copy " << i + 1 << " shares port " << copies.back()->Port();
    }
    for (auto& copy : copies)
        EXPECT_NO_THROW(copy->Start()) << copy->Port();
    // The first copy gone, the next one takes its port again.
    const int first = copies.front()->Port();
    copies.front().reset();
    EXPECT_EQ(THTTPServer(*source_, THTTPServer::BookPortDraw(guid)).Port(), first);
    // A draw that only ever gives a claimed port ends, keeping it.
    const int claimed = copies.back()->Port();
    EXPECT_EQ(THTTPServer(*source_, [claimed] { return claimed; }).Port(), claimed);
}

// A connection past the limit waits, unanswered, until a place is free.
TEST_F(PageServer, ConnectionLimit) {
    std::vector<std::unique_ptr<Connection>> open;
    for (unsigned i = 0; i < server::kMaxConnections; ++i) {
        open.push_back(std::make_unique<Connection>(Port()));
        ASSERT_TRUE(open.back()->Send(Expand(Get("/page.htm") + "\r\n")));
        ASSERT_EQ(open.back()->ReadReply().Status, 200) << i;
    }
    Connection extra(Port());
    ASSERT_TRUE(extra.Connected());
    ASSERT_TRUE(extra.Send(Expand(Get("/page.htm") + "\r\n")));
    EXPECT_FALSE(extra.WaitReadable(300));
    open.pop_back();
    Reply r = extra.ReadReply();
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "<p>page</p>");
}

// A local program that opens connections and sends nothing, many more than
// the server's places, each opened again as soon as the server closes it:
// the oldest silent connection makes room for each new one, so the view's
// requests still get through. The flood runs in a child process of its own
// (its own descriptors), bounded in count and time.
TEST_F(PageServer, ReconnectingFloodStarvesNobody) {
    constexpr int kFlood = 5000;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < kFlood + 64)
        GTEST_SKIP() << "the descriptor limit " << limit.rlim_max << " holds no flood of " << kFlood;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const sockaddr_in address = [this] {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(Port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }();
    const pid_t flood = ::fork();
    ASSERT_GE(flood, 0);
    if (flood == 0) {
        // System calls only: the parent has threads.
        ::close(report[0]);
        rlimit raised{limit.rlim_max, limit.rlim_max};
        (void)::setrlimit(RLIMIT_NOFILE, &raised);
        const int poller = ::epoll_create1(0);
        long opened = 0;
        auto open = [&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0)
                return;
            (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            epoll_event e{};
            e.events = EPOLLIN | EPOLLRDHUP;
            e.data.fd = fd;
            (void)::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &e);
            ++opened;
        };
        for (int i = 0; i < kFlood; ++i)
            open();
        char ready = 'r';
        (void)::write(report[1], &ready, 1);
        // Every connection the server closes is opened again, for at most
        // 60 s (the parent ends it sooner).
        epoll_event events[256];
        for (int round = 0; round < 60000; ++round) {
            const int n = ::epoll_wait(poller, events, 256, 1);
            for (int i = 0; i < n; ++i) {
                ::close(events[i].data.fd);
                open();
            }
        }
        ::_exit(0);
    }
    ::close(report[1]);
    char ready = 0;
    ASSERT_EQ(::read(report[0], &ready, 1), 1);
    ::close(report[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the flood at its height
    for (int i = 0; i < 5; ++i) {
        const auto began = std::chrono::steady_clock::now();
        CurlResult r = Curl("'http://" + Host() + "/index.html'");
        EXPECT_EQ(r.Status, 200) << i;
        EXPECT_EQ(r.Body, kIndex) << i;
        std::printf("a request through the flood: %.3f s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    ::kill(flood, SIGKILL);
    int status = 0;
    ::waitpid(flood, &status, 0);
    // The server is at its limit of places again, and answers.
    EXPECT_EQ(Exchange(Port(), Expand(Get("/page.htm") + "Connection: close\r\n\r\n")).Body, "<p>page</p>");
}

// Two books, each with its page server, in one process at once: each server
// answers from its own book on the port that book draws, refuses the other
// one's Host, and goes on when the other stops.
TEST(PageServerTwoBooks, EachServesItsOwnBook) {
    struct Side {
        std::string guid, index;
        std::unique_ptr<booktest::TempBook> file{};
        std::unique_ptr<book::TBook> book{};
        std::unique_ptr<server::BookPageSource> source{};
        std::unique_ptr<THTTPServer> server{};
        std::string Host() const { return "127.0.0.1:" + std::to_string(server->Port()); }
    } sides[2] = {{"{7B0A0000-0000-4000-8000-00000000000A}", "<p>first book</p>"},
                  {"{7B0A0000-0000-4000-8000-00000000000B}", "<p>second book</p>"}};
    for (Side& side : sides) {
        pack::BookSpec fixture;
        fixture.BookGuid = side.guid;
        fixture.Title = side.guid;
        fixture.Pages = {{"/index.html", side.index}, {"/shared.css", "p { color: " + side.guid + " }"}};
        fixture.StartPage = "/index.html";
        side.file = std::make_unique<booktest::TempBook>(pack::BuildContainer(fixture));
        side.book = side.file->Open();
        ASSERT_TRUE(side.book->IsLoaded()) << side.book->LoadError();
        side.source = std::make_unique<server::BookPageSource>(side.book->Pages());
        side.server = std::make_unique<THTTPServer>(*side.source, THTTPServer::BookPortDraw(side.guid));
        side.server->Start();
    }
    ASSERT_NE(sides[0].server->Port(), sides[1].server->Port());
    const auto get = [](const Side& to, const std::string& target, const std::string& host) {
        return Exchange(to.server->Port(),
                        "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    };
    // In turn and from threads at once.
    std::atomic<int> wrong{0};
    const auto readBoth = [&](int seed) {
        for (int i = 0; i < 20; ++i) {
            const Side& side = sides[(i + seed) % 2];
            const bool index = (i / 2 + seed) % 2 == 0;
            const Reply r = get(side, index ? "/INDEX.HTML" : "/shared.css", side.Host());
            if (r.Status != 200 || r.Body != (index ? side.index : "p { color: " + side.guid + " }"))
                ++wrong;
        }
    };
    readBoth(0);
    EXPECT_EQ(wrong.load(), 0) << "in turn";
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(readBoth, t);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0) << "at once";
    // Each one is its own book's only: the other's address is refused.
    EXPECT_EQ(get(sides[0], "/index.html", sides[1].Host()).Status, 403);
    EXPECT_EQ(get(sides[1], "/index.html", sides[0].Host()).Status, 403);
    // One stops and goes with its book; the other serves on.
    sides[0].server.reset();
    sides[0].source.reset();
    sides[0].book.reset();
    const Reply after = get(sides[1], "/index.html", sides[1].Host());
    EXPECT_EQ(after.Status, 200);
    EXPECT_EQ(after.Body, sides[1].index);
}

} // namespace
