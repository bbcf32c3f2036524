#include "server/HTTPServer.h"

#include "book/Book.h"
#include "platform/CodePage.h"
#include "server/BookPageSource.h"
#include "server/ContentType.h"
#include "server/PageAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <new>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace server {
namespace {

constexpr const char* kPortTaken = "Could not bind socket. Address and port are already in use.";

// libmicrohttpd's own buffer per connection. It only has to hold what our
// limits let through; a request far beyond them gets the library's 414/431.
constexpr size_t kConnectionMemory = size_t{32} * 1024;

struct FixedAnswer {
    int Status;
    std::string_view Body;
};

constexpr FixedAnswer kFixedAnswers[] = {
    {403, "<html><head><title>Forbidden</title></head><body><h1>403 Forbidden</h1></body></html>"},
    {404, kNotFoundPage},
    {405, "<html><head><title>Method Not Allowed</title></head><body><h1>405 Method Not Allowed</h1>"
          "</body></html>"},
    {414, "<html><head><title>URI Too Long</title></head><body><h1>414 URI Too Long</h1></body></html>"},
    {431, "<html><head><title>Request Header Fields Too Large</title></head><body>"
          "<h1>431 Request Header Fields Too Large</h1></body></html>"},
    {501,
     "<html><head><title>Not Implemented</title></head><body><h1>501 Not Implemented</h1></body></html>"},
};

// Methods that HTTP defines but the page server does not take: 405. Any
// other method is unknown to us: 501.
constexpr std::string_view kOtherMethods[] = {"PUT", "DELETE", "OPTIONS", "TRACE", "CONNECT", "PATCH"};

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

bool HasNonAscii(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket bound to 127.0.0.1:port, or -1 with errno set. SO_REUSEADDR
// lets a Stop/Start cycle rebind at once despite connections in TIME_WAIT;
// a port that another socket listens on still fails with EADDRINUSE.
int BindLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    // Accepted connections inherit this: a whole large page fits the send
    // buffer, so its thread hands it over in one call and takes the next
    // request while the client reads.
    const int sendBuffer = 4 << 20;
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    sockaddr_in address = LoopbackAddress(port);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// A claim on a port among the readers running on this machine: a name in
// the abstract socket namespace, held by one process at a time and let go
// when it ends, however it ends. A book draws the same port at every run, so
// a second copy of the same book must see the first one's port as taken
// even while the first is not listening (a dialog of its own in front).
// Returns the claim's descriptor, -1 when another server holds it, or -2
// when no claim can be made (the bind probe alone decides then).
int ClaimPort(int port) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -2;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int length =
        std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "folioquay-page-server-%d", port);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

[[noreturn]] void ThrowSocketError(int err) {
    if (err == EADDRINUSE)
        throw ServerError(kPortTaken);
    throw ServerError(std::system_category().message(err));
}

// What the server keeps of one connection between the library's callbacks.
struct ConnectionState {
    std::string Target; // the current request's, as sent
    bool HeadersSeen = false;
};

void FreeBody(void* body) {
    delete static_cast<book::TByteBuffer*>(body);
}

} // namespace

std::string_view FixedBody(int status) {
    for (const FixedAnswer& a : kFixedAnswers)
        if (a.Status == status)
            return a.Body;
    return {};
}

struct THTTPServer::Impl {
    THTTPServer& Owner;
    MHD_Daemon* Daemon = nullptr;
    // The fixed answers, made once and shared by every request.
    std::vector<std::pair<int, MHD_Response*>> Fixed;
    std::string AllowedHost;      // "127.0.0.1:PORT"
    std::string AllowedLocalhost; // "localhost:PORT", letter case ignored

    explicit Impl(THTTPServer& owner) : Owner(owner) {
        for (const FixedAnswer& a : kFixedAnswers) {
            MHD_Response* r = MHD_create_response_from_buffer(a.Body.size(), const_cast<char*>(a.Body.data()),
                                                              MHD_RESPMEM_PERSISTENT);
            if (r == nullptr) {
                for (auto& [status, made] : Fixed)
                    MHD_destroy_response(made);
                throw std::bad_alloc();
            }
            MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html");
            if (a.Status == 405)
                MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, "GET, HEAD, POST");
            Fixed.emplace_back(a.Status, r);
        }
    }
    ~Impl() {
        for (auto& [status, r] : Fixed)
            MHD_destroy_response(r);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    MHD_Response* FixedResponse(int status) const {
        for (const auto& [s, r] : Fixed)
            if (s == status)
                return r;
        return nullptr;
    }

    static void OnConnection(void*, MHD_Connection*, void** socketContext,
                             MHD_ConnectionNotificationCode code) {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            *socketContext = new (std::nothrow) ConnectionState;
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            delete static_cast<ConnectionState*>(*socketContext);
            *socketContext = nullptr;
        }
    }

    // Called once per request with the target as sent, before any parsing.
    static void* OnTarget(void*, const char* uri, MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        auto* state = info != nullptr ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
        if (state != nullptr) {
            try {
                state->Target = uri;
            } catch (...) {
                return nullptr; // out of memory: OnRequest drops the connection
            }
            state->HeadersSeen = false;
        }
        return state;
    }

    static size_t OnUnescape(void*, MHD_Connection*, char* text) { return DecodeRequestTarget(text); }

    static MHD_Result CountHeaderBytes(void* total, MHD_ValueKind, const char* key, const char* value) {
        *static_cast<size_t*>(total) += std::strlen(key) + (value != nullptr ? std::strlen(value) : 0) + 4;
        return MHD_YES;
    }

    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char*, size_t* uploadSize, void** requestState) {
        auto& self = *static_cast<Impl*>(cls);
        auto* state = static_cast<ConnectionState*>(*requestState);
        if (state == nullptr)
            return MHD_NO; // out of memory when the connection came in
        // The first call brings the headers; a body follows in later calls
        // and is read and dropped; the last call (no data) answers.
        if (!state->HeadersSeen) {
            state->HeadersSeen = true;
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            *uploadSize = 0;
            return MHD_YES;
        }
        try {
            TRequest request;
            request.Method = method;
            request.Version = version;
            if (const char* host =
                    MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST))
                request.Host = host;
            request.DocumentPath = url;
            request.Target = state->Target;
            request.TargetBytes = state->Target.size();
            MHD_get_connection_values(connection, MHD_HEADER_KIND, &CountHeaderBytes, &request.HeaderBytes);
            TAnswer answer = self.Owner.AnswerRequest(request);
            return self.Queue(connection, answer);
        } catch (...) {
            return MHD_NO; // out of memory: the library drops the connection
        }
    }

    MHD_Result Queue(MHD_Connection* connection, TAnswer& answer) const {
        if (!answer.Body) {
            MHD_Response* fixed = FixedResponse(answer.Status);
            return fixed != nullptr
                       ? MHD_queue_response(connection, static_cast<unsigned>(answer.Status), fixed)
                       : MHD_NO;
        }
        // The response takes the buffer over and frees it once sent: no copy.
        book::TByteBuffer* body = answer.Body.get();
        MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
            body->size(), body->data(), &FreeBody, body);
        if (response == nullptr)
            return MHD_NO;
        (void)answer.Body.release(); // FreeBody deletes it
        if (answer.Status != MHD_HTTP_OK) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html");
        } else if (!answer.ContentType.empty()) {
            // The types are zero-terminated texts of static storage.
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType.data());
        }
        const MHD_Result queued =
            MHD_queue_response(connection, static_cast<unsigned>(answer.Status), response);
        MHD_destroy_response(response);
        return queued;
    }
};

int THTTPServer::DrawPort() {
    std::mt19937 generator(static_cast<std::mt19937::result_type>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    return std::uniform_int_distribution<int>(0, 29999)(generator) + 1024;
}

THTTPServer::PortDraw THTTPServer::BookPortDraw(std::string_view bookGuid) {
    // The engine and seed_seq are fixed by the standard, and the range is
    // cut by rejection rather than a library distribution, so a book keeps
    // its port across builds and machines.
    std::vector<uint32_t> seed(bookGuid.begin(), bookGuid.end());
    seed.push_back(static_cast<uint32_t>(bookGuid.size()));
    std::seed_seq sequence(seed.begin(), seed.end());
    auto generator = std::make_shared<std::mt19937>(sequence);
    return [generator] {
        constexpr uint32_t kPorts = 30000;
        constexpr uint32_t kLimit = UINT32_MAX - UINT32_MAX % kPorts;
        uint32_t value = (*generator)();
        while (value >= kLimit)
            value = (*generator)();
        return static_cast<int>(value % kPorts) + 1024;
    };
}

THTTPServer::THTTPServer(PageSource& book) : THTTPServer(book, &THTTPServer::DrawPort) {}

THTTPServer::THTTPServer(PageSource& book, const PortDraw& draw) : book_(book) {
    for (int attempt = 0; attempt < kPortDraws; ++attempt) {
        port_ = draw();
        if (portClaim_ >= 0)
            ::close(portClaim_);
        portClaim_ = ClaimPort(port_);
        if (portClaim_ == -1)
            continue;
        int fd = BindLoopback(port_);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
    }
    impl_ = std::make_unique<Impl>(*this);
    impl_->AllowedHost = "127.0.0.1:" + std::to_string(port_);
    impl_->AllowedLocalhost = "localhost:" + std::to_string(port_);
}

THTTPServer::~THTTPServer() {
    Stop();
    if (portClaim_ >= 0)
        ::close(portClaim_);
}

bool THTTPServer::Active() const {
    return impl_->Daemon != nullptr;
}

void THTTPServer::Start() {
    if (impl_->Daemon != nullptr)
        return;
    int fd = BindLoopback(port_);
    if (fd < 0)
        ThrowSocketError(errno);
    if (::listen(fd, SOMAXCONN) != 0) {
        const int err = errno;
        ::close(fd);
        ThrowSocketError(err);
    }
    const unsigned flags =
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC;
    errno = 0;
    // clang-format off
    MHD_Daemon* daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::OnRequest, impl_.get(),
        MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_UNESCAPE_CALLBACK, &Impl::OnUnescape, nullptr,
        MHD_OPTION_URI_LOG_CALLBACK, &Impl::OnTarget, nullptr,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::OnConnection, nullptr,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
        MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
        MHD_OPTION_END);
    // clang-format on
    if (daemon == nullptr) {
        const int err = errno != 0 ? errno : ENOMEM;
        // The library may or may not have closed the socket it was given;
        // close it only while the descriptor is still our bound socket.
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (::fcntl(fd, F_GETFD) != -1 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0 &&
            bound.sin_family == AF_INET && ntohs(bound.sin_port) == port_)
            ::close(fd);
        ThrowSocketError(err);
    }
    impl_->Daemon = daemon;
}

void THTTPServer::Stop() {
    if (impl_->Daemon == nullptr)
        return;
    // Closes the listening socket and every connection, then joins the
    // connection threads; a request in the middle of its lookup finishes it.
    MHD_stop_daemon(impl_->Daemon);
    impl_->Daemon = nullptr;
}

bool THTTPServer::HostAllowed(std::string_view host) const {
    return host == impl_->AllowedHost || EqualsIgnoreAsciiCase(host, impl_->AllowedLocalhost);
}

TAnswer THTTPServer::AnswerRequest(const TRequest& request) {
    if (request.TargetBytes > kMaxTargetBytes)
        return TAnswer(414);
    if (request.HeaderBytes > kMaxHeaderBytes)
        return TAnswer(431);
    // Only the reader's own web view may read the book: a page elsewhere that
    // reaches this port through a rebound host name sends its own Host.
    if (request.Host ? !HostAllowed(*request.Host) : request.Version != "HTTP/1.0")
        return TAnswer(403);
    if (request.Method != "GET" && request.Method != "HEAD" && request.Method != "POST") {
        const bool known = std::find(std::begin(kOtherMethods), std::end(kOtherMethods), request.Method) !=
                           std::end(kOtherMethods);
        return TAnswer(known ? 405 : 501);
    }
    return HandleRequest(request.DocumentPath, request.Target);
}

TAnswer THTTPServer::HandleRequest(std::string_view documentPath, std::string_view target) {
    // Decoding, lookup and inflation all run under the one lock: every page
    // is read through the book's one shared file reader.
    std::lock_guard lock(CriticalSection);
    auto page = std::make_unique<book::TByteBuffer>();
    auto found = [&](std::string_view path) {
        TAnswer answer(200, std::move(page));
        answer.ContentType = ContentTypeForPath(path);
        return answer;
    };
    std::string error;
    const bool decoded = DecodeUrlPath(documentPath, decoded_, error);
    try {
        if (decoded) {
            if (book_.ExtractPageInto(decoded_, *page))
                return found(decoded_);
            // The web view sends UTF-8; the book names its pages in its code
            // page. One more lookup under the converted name.
            if (HasNonAscii(decoded_) && platform::Utf8ToAnsi(decoded_, ansi_) && ansi_ != decoded_) {
                page->clear();
                if (book_.ExtractPageInto(ansi_, *page))
                    return found(ansi_);
            }
        }
        // A web view escapes a page's name once, as any server reads it: a
        // "+" stays a "+" and "%25" is a "%", which the two decodings above
        // can never reach. The name decoded that once is looked up as it is.
        if (!target.empty()) {
            DecodeTargetOnce(target, ansi_);
            if (!(decoded && ansi_ == decoded_)) {
                page->clear();
                if (book_.ExtractPageInto(ansi_, *page))
                    return found(ansi_);
            }
        }
    } catch (const std::exception& e) {
        return TAnswer(500, std::make_unique<book::TByteBuffer>(e.what()));
    }
    if (!decoded)
        return TAnswer(500, std::make_unique<book::TByteBuffer>(error));
    return TAnswer(404);
}

namespace {

struct Instance {
    explicit Instance(book::TBook& book) : Book(book), Source(book) {}
    book::TBook& Book;
    BookPageSource Source;
    std::unique_ptr<THTTPServer> Server;
};
Instance* g_instance = nullptr;

} // namespace

THTTPServer& GetHTTPServer() {
    // Built once the book is complete, so at program end it is destroyed
    // first: the server (and its connection threads) go before the book.
    static Instance instance(book::GetBook());
    g_instance = &instance;
    if (!instance.Server)
        instance.Server =
            std::make_unique<THTTPServer>(instance.Source, THTTPServer::BookPortDraw(instance.Book.BookGuid));
    return *instance.Server;
}

void DestroyHTTPServer() {
    if (g_instance != nullptr)
        g_instance->Server.reset();
}

} // namespace server
