// Feeds arbitrary request heads to the page server's request handler without
// a socket: request line and header lines as a client would send them, then
// the first decoding, the limits, the request's form (header names, control
// bytes in the target), the Host check, the method, the second decoding, the
// page lookup in a real book and the byte range asked for.
#include "book/Book.h"
#include "server/BookPageSource.h"
#include "server/HTTPServer.h"
#include "server/PageAddress.h"
#include "tools/pack/Pack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace std::string_literals;

namespace {

// The port the seeds name in their Host lines.
constexpr int kPort = 8080;

// The book, the page source and the server are built on the first call, in that order because each
// is made from the one before, and then serve every later input of the process.
server::THTTPServer& Server() {
    static std::unique_ptr<book::TBook> book = [] {
        pack::BookSpec bookSpec;
        bookSpec.Pages = {{"/index.html", "<html><body>Start</body></html>"},
                          {"/docs/index.htm", "docs"},
                          {"/a b.htm", "a b"},
                          {"/50%.htm", "percent"},
                          {"/caf\xC9.htm", "cafe"},
                          {"/empty.txt", ""},
                          {"/big.txt", std::string(300000, 'b')}};
        char name[] = "/tmp/fuzz-request-XXXXXX";
        int fd = mkstemp(name);
        const std::string bytes = pack::BuildContainer(bookSpec);
        // A short write counts as a failure too: without the whole book, no lookup below would
        // mean anything.
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        close(fd);
        auto b = std::make_unique<book::TBook>(name);
        // Only the name goes, once the book is constructed, so runs leave nothing behind in /tmp.
        std::remove(name);
        return b;
    }();
    static server::BookPageSource source(book->Pages());
    static server::THTTPServer server(source, [] { return kPort; });
    return server;
}

// Cuts the next line off rest, without its "\n" and one "\r" before it. Text without "\n" is taken
// whole and leaves rest empty, so a blank line and the end of the input both give an empty line.
std::string_view NextLine(std::string_view& rest) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string_view line = NextLine(rest);

    server::TRequest request;
    size_t space = line.find(' ');
    // Without a space the whole line is the method, and target and version stay empty.
    request.Method = line.substr(0, space);
    std::string_view target = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    // The version is split off at the last space, so a target may hold spaces: "GET /a b.htm
    // HTTP/1.1" gives "/a b.htm". Without a version, "GET /a b.htm" gives target "/a" and version
    // "b.htm".
    size_t last = target.rfind(' ');
    if (last != std::string_view::npos) {
        request.Version = target.substr(last + 1);
        target = target.substr(0, last);
    }
    request.Target = target;
    // Counted before decoding, which can shorten the text.
    request.TargetBytes = target.size();
    const std::string path = server::DecodeRequestTarget(target);
    request.DocumentPath = path;

    for (std::string_view header; !(header = NextLine(rest)).empty();) {
        // The 2 stands for the line's CR LF, even where the input had a bare "\n"; lines without a
        // colon count as well.
        request.HeaderBytes += header.size() + 2;
        size_t colon = header.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view value = header.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        const std::string_view name = header.substr(0, colon);
        if (!server::IsFieldName(name))
            request.BadFieldName = true;
        if (name == "Host") {
            // The first Host is kept while every one is counted, so "Host: a" then "Host: b" gives
            // "a" and 2. For the other headers below, the last one wins.
            if (request.HostCount++ == 0)
                request.Host = value;
        } else if (name == "If-None-Match") {
            request.IfNoneMatch = value;
        } else if (name == "Range") {
            request.Range = value;
            // The range read alone, against a few sizes: always inside.
            for (const uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{31}, UINT64_MAX}) {
                // With size 0 no Last can be below the size, so any Part aborts; UINT64_MAX tries
                // the arithmetic at its upper end.
                const server::TByteRange range = server::ReadByteRange(value, size);
                if (range.What == server::TByteRange::Kind::Part &&
                    (range.First > range.Last || range.Last >= size))
                    std::abort();
            }
        } else if (name == "If-Range") {
            request.IfRange = value;
        }
    }

    server::TAnswer answer = Server().AnswerRequest(request);
    switch (answer.Status) {
    case 200:
        if (!answer.Page && !answer.Stream)
            std::abort();
        break;
    case 206: {
        const uint64_t size = answer.Page     ? answer.Page->size()
                              : answer.Stream ? *answer.Stream->Expected()
                                              : 0;
        if ((!answer.Page && !answer.Stream) || answer.Size != size || answer.RangeFirst > answer.RangeLast ||
            answer.RangeLast >= size)
            std::abort();
        break;
    }
    case 304:
        if (answer.ETag.empty())
            std::abort();
        break;
    case 500:
        if (!answer.Body)
            std::abort();
        break;
    case 301:
        // The s suffix keeps the zero byte in the searched set; a plain literal would end before
        // it.
        if (answer.Location.empty() || answer.Location.find_first_of("\r\n\0"s) != std::string::npos)
            std::abort();
        break;
    case 400:
    case 403:
    case 404:
    case 405:
    case 414:
    case 416:
    case 431:
    case 501:
        // These statuses carry no Body of their own and must have a fixed text, unlike 500 above.
        if (answer.Body || server::FixedBody(answer.Status).empty())
            std::abort();
        break;
    default:
        // A status the handler newly gives needs a case here, or the fuzzer stops on it.
        std::abort();
    }
    return 0;
}
