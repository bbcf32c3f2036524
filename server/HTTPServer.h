#pragma once

#include "server/PageSource.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace server {

// A failure of Start or Stop, carrying the message the user is shown.
class ServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The body of every 404.
inline constexpr std::string_view kNotFoundPage =
    "<html><head><title>Resource Not Found</title></head><body><h1>404 Resource Not Found</h1>"
    "<p>The request resource was not found on this eBook.</p></html>";

// Limits against hostile local clients.
inline constexpr size_t kMaxTargetBytes = 8192;      // request target, query included: else 414
inline constexpr size_t kMaxHeaderBytes = 8192;      // header block: else 431
inline constexpr unsigned kIdleTimeoutSeconds = 60;  // an idle connection is closed after this
inline constexpr unsigned kHeadDeadlineSeconds = 10; // a request, body included, must be in within this
inline constexpr unsigned kMaxConnections = 1024;    // connections served at once
inline constexpr unsigned kMaxWorkers = 8;           // threads serving the connections, at most
inline constexpr int kPortDraws = 8;                 // draws tried at construction
inline constexpr int kClaimedDraws = 4096;           // draws passed over as other readers' ports
// A request body larger than this is not read: the request is answered at
// once and its connection closed.
inline constexpr size_t kMaxReadBody = size_t{256} * 1024;

// The caching of every page answer (200 or 304) that carries an ETag: the
// view's copy is used without asking for an hour, then revalidated.
inline constexpr const char* kPageCacheControl = "max-age=3600";

// What the server reads of one request.
struct TRequest {
    std::string_view Method;
    std::string_view Version; // "HTTP/1.1", "HTTP/1.0"
    std::optional<std::string_view> Host;
    std::string_view DocumentPath;   // the target after the first decoding
    std::string_view Target;         // the target as sent, query included
    size_t TargetBytes = 0;          // the target as sent, query included
    size_t HeaderBytes = 0;          // the header lines as sent
    unsigned HostCount = 0;          // Host header lines (Host is the first)
    bool ConflictingLengths = false; // Content-Length given twice with different values
    bool BadFieldName = false;       // a header name that is no token (white space before its colon)
    std::optional<std::string_view> IfNoneMatch;
    std::optional<std::string_view> Range;   // the first Range header
    std::optional<std::string_view> IfRange; // the first If-Range header
};

// Whether a header line's name is a token: letters, digits and
// "!#$%&'*+-.^_`|~", nothing else (no white space before the colon).
bool IsFieldName(std::string_view name);
// Whether a request target as sent holds a control byte (0 to 31, 127).
bool HasControlByte(std::string_view target);

// What a Range header asks of a page of size bytes: nothing to heed (no
// "bytes" unit, malformed, or more than one range: the whole page), one
// range of bytes First to Last inclusive, or a range wholly past the end.
struct TByteRange {
    enum class Kind { Whole, Part, Unsatisfiable };
    Kind What = Kind::Whole;
    uint64_t First = 0;
    uint64_t Last = 0;
};
TByteRange ReadByteRange(std::string_view header, uint64_t size);

// One answer before it goes on the wire. Every answer but a 200 or 304 is
// text/html; a 200 carries the type of its page's extension, or none.
struct TAnswer {
    explicit TAnswer(int status, std::unique_ptr<book::TByteBuffer> body = nullptr)
        : Status(status), Body(std::move(body)) {}

    int Status = 0;
    std::string_view ContentType; // of a 200; empty sends no Content-Type
    std::string ETag;             // of a 200 or 304 of a page that has a validator
    // The failure's message (500); null for the answers with a fixed body
    // (FixedBody) and for pages.
    std::unique_ptr<book::TByteBuffer> Body;
    // A page (200): shared whole, or inflating while it is sent.
    book::TSharedPage Page;
    std::unique_ptr<book::TPageStream> Stream;
    std::string PagePath; // of a streamed page, for what its log says
    std::string Location; // of a 301: the folder's address with its slash
    // Of a 206: the bytes sent, of a page of Size bytes; of a 416: Size.
    uint64_t RangeFirst = 0;
    uint64_t RangeLast = 0;
    uint64_t Size = 0;
    bool Ranges = false; // a 200 that says "Accept-Ranges: bytes"
};

// The fixed body of a 301, 400, 403, 404, 405, 414, 416, 431 or 501; empty for others.
std::string_view FixedBody(int status);

// The loopback page server: one binding on 127.0.0.1 at a port drawn once,
// listening between Start and Stop.
class THTTPServer {
public:
    // Draws a port from 1024 to 31023.
    using PortDraw = std::function<int()>;

    explicit THTTPServer(PageSource& book);
    // The draw is repeated while the drawn port is claimed by another
    // reader on this machine (at most kClaimedDraws times), and at most
    // kPortDraws times while it cannot be bound at that moment, the last
    // such draw kept.
    THTTPServer(PageSource& book, const PortDraw& draw);
    ~THTTPServer();
    THTTPServer(const THTTPServer&) = delete;
    THTTPServer& operator=(const THTTPServer&) = delete;

    // Binds and listens; does nothing while active. Throws ServerError
    // ("Could not bind socket. Address and port are already in use." when
    // the port is taken); the server then stays inactive.
    void Start();
    // Closes the listening socket and every connection, waits for the
    // server's threads; does nothing while inactive.
    void Stop();
    // For tests, before Start: the time a request (head and body) may take.
    void SetHeadDeadline(std::chrono::milliseconds deadline) { headDeadline_ = deadline; }
    bool Active() const;
    int Port() const { return port_; }

    // The whole answer to one request, without a socket: the limits, the
    // request's form, the Host check, the method, then HandleRequest and
    // the byte range asked for.
    TAnswer AnswerRequest(const TRequest& request);
    // The page lookup for a document path (already decoded once): the second
    // decoding, the lookup and the inflation (see ResolvePageOrIndex: a
    // folder is answered with its index page, or 301 to its slash form). A
    // page whose validator the view already holds (ifNoneMatch) is answered
    // 304 without being read. Runs on any number of threads at once.
    TAnswer HandleRequest(std::string_view documentPath, std::string_view target = {},
                          std::optional<std::string_view> ifNoneMatch = std::nullopt);

    // The threads that serve the connections: one for each core the
    // process may run on, from 2 to kMaxWorkers.
    static unsigned WorkerThreads();

    // The clock-seeded uniform draw from 1024 to 31023.
    static int DrawPort();
    // Draws from 1024 to 31023 seeded from the book's BookGuid: the same
    // book gets the same port (and so the same web origin) at every run
    // while that port can be bound; each further call draws the next port
    // of the same sequence.
    static PortDraw BookPortDraw(std::string_view bookGuid);

private:
    struct Impl;
    bool HostAllowed(std::string_view host) const;

    PageSource& book_;
    int port_ = 0;
    int portClaim_ = -1; // see ClaimPort; held for the server's life
    std::chrono::milliseconds headDeadline_{std::chrono::seconds(kHeadDeadlineSeconds)};
    std::unique_ptr<Impl> impl_;
};

} // namespace server
