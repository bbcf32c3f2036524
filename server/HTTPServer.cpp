#include "server/HTTPServer.h"

#include "book/Book.h"
#include "platform/CodePage.h"
#include "platform/Log.h"
#include "server/ContentType.h"
#include "server/PageAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <glib.h>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <random>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_set>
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
    {301, "<html><head><title>Moved Permanently</title></head><body><h1>301 Moved Permanently</h1>"
          "</body></html>"},
    {400, "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>"},
    {403, "<html><head><title>Forbidden</title></head><body><h1>403 Forbidden</h1></body></html>"},
    {404, kNotFoundPage},
    {405, "<html><head><title>Method Not Allowed</title></head><body><h1>405 Method Not Allowed</h1>"
          "</body></html>"},
    {414, "<html><head><title>URI Too Long</title></head><body><h1>414 URI Too Long</h1></body></html>"},
    {416, "<html><head><title>Range Not Satisfiable</title></head><body><h1>416 Range Not Satisfiable</h1>"
          "</body></html>"},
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
    // Where the request line's version must begin when the target holds
    // no zero byte: just past the end of the target the library gave.
    uintptr_t VersionAt = 0;
    TRequest Request; // read with the head; its texts live as long as the request
    bool HeadersSeen = false;
    int Socket = -1;
    // When the connection began to wait for a request (accepted, or its
    // last answer sent), on the steady clock, until the request's head and
    // body are in; 0 while a request is being answered.
    std::atomic<int64_t> WaitingSince{0};
    // A whole request head came in on this connection once.
    std::atomic<bool> HeadSeen{false};
    uint64_t Serial = 0;   // the order connections came in; set under the registry
    int Worker = -1;       // the daemon that serves it
    bool ShutDown = false; // shut down to be closed (deadline, or room made); guarded by the registry
};

int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Pages are sent from a shared buffer (one reference per answer) or from a
// page stream that inflates the next piece when the socket can take it.
void FreeShared(void* page) {
    delete static_cast<book::TSharedPage*>(page);
}

void FreeBody(void* body) {
    delete static_cast<book::TByteBuffer*>(body);
}

// A streamed page with its name, for the log; of a range, the bytes before
// it are inflated and dropped, and the stream ends after its last.
struct StreamedPage {
    std::unique_ptr<book::TPageStream> Stream;
    std::string Path;
    uint64_t Skip = 0;
    uint64_t Left = UINT64_MAX;
};

ssize_t ReadStream(void* cls, uint64_t, char* buffer, size_t max) {
    auto& page = *static_cast<StreamedPage*>(cls);
    std::string error;
    int64_t n = 1;
    while (page.Skip > 0 && (n = page.Stream->Read(buffer, std::min<uint64_t>(max, page.Skip), &error)) > 0)
        page.Skip -= static_cast<uint64_t>(n);
    if (page.Skip == 0) {
        if (page.Left == 0)
            return MHD_CONTENT_READER_END_OF_STREAM;
        n = page.Stream->Read(buffer, std::min<uint64_t>(max, page.Left), &error);
        if (n > 0) {
            if (page.Left != UINT64_MAX)
                page.Left -= static_cast<uint64_t>(n);
            return static_cast<ssize_t>(n);
        }
        if (n == 0 && page.Left == UINT64_MAX)
            return MHD_CONTENT_READER_END_OF_STREAM;
    }
    if (n == 0)
        error = "the page ends before the range asked for";
    // The status line went out long ago: the connection ends short of the
    // page's length, which the client sees as a failed answer.
    g_warning("page %s cut off after %llu bytes: %s", page.Path.c_str(),
              static_cast<unsigned long long>(page.Stream->Delivered()), error.c_str());
    return MHD_CONTENT_READER_END_WITH_ERROR;
}

void FreeStream(void* cls) {
    delete static_cast<StreamedPage*>(cls);
}

// The pieces a streamed page is sent in.
constexpr size_t kStreamBlock = size_t{64} * 1024;

// Whether an If-None-Match header names this entity tag (weak comparison,
// as the header asks for): a list of tags, or "*".
bool MatchesEntityTag(std::string_view header, std::string_view etag) {
    while (!header.empty()) {
        const size_t comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (item.substr(0, 2) == "W/")
            item.remove_prefix(2);
        if (item == "*" || item == etag)
            return true;
    }
    return false;
}

// The descriptors the connections need: the soft limit is raised towards
// the hard one when it is lower (it is 1024 on many desktops).
void AllowConnectionDescriptors() {
    rlimit limit{};
    // Room for every connection and the rest of the program; twice that,
    // since the tests hold both ends of their connections in one process.
    constexpr rlim_t kWanted = rlim_t{4} * kMaxConnections;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kWanted) {
        limit.rlim_cur = std::min(limit.rlim_max, kWanted);
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Reads a run of digits from the front of text; a value beyond 64 bits is
// kept as UINT64_MAX (it lies past the end of any page).
std::optional<uint64_t> ReadDigits(std::string_view& text) {
    size_t n = 0;
    uint64_t value = 0;
    for (; n < text.size() && text[n] >= '0' && text[n] <= '9'; ++n) {
        const auto digit = static_cast<uint64_t>(text[n] - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    if (n == 0)
        return std::nullopt;
    text.remove_prefix(n);
    return value;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool IsFieldName(std::string_view name) {
    constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kMarks.find(c) != std::string_view::npos;
    });
}

bool HasControlByte(std::string_view target) {
    return std::any_of(target.begin(), target.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

TByteRange ReadByteRange(std::string_view header, uint64_t size) {
    header = TrimBlanks(header);
    constexpr std::string_view kUnit = "bytes=";
    if (header.size() <= kUnit.size() || !EqualsIgnoreAsciiCase(header.substr(0, kUnit.size()), kUnit))
        return {};
    std::string_view asked = TrimBlanks(header.substr(kUnit.size()));
    // More than one range: the whole page, as a server may answer.
    if (asked.find(',') != std::string_view::npos)
        return {};
    TByteRange range;
    if (asked.front() == '-') {
        asked.remove_prefix(1);
        const std::optional<uint64_t> suffix = ReadDigits(asked);
        if (!suffix || !asked.empty())
            return {};
        if (*suffix == 0 || size == 0)
            return {TByteRange::Kind::Unsatisfiable};
        range.First = size - std::min(*suffix, size);
        range.Last = size - 1;
    } else {
        const std::optional<uint64_t> first = ReadDigits(asked);
        if (!first || asked.empty() || asked.front() != '-')
            return {};
        asked.remove_prefix(1);
        std::optional<uint64_t> last =
            asked.empty() ? std::optional<uint64_t>(UINT64_MAX) : ReadDigits(asked);
        if (!last || !asked.empty() || *last < *first)
            return {};
        if (*first >= size)
            return {TByteRange::Kind::Unsatisfiable};
        range.First = *first;
        range.Last = std::min(*last, size - 1);
    }
    range.What = TByteRange::Kind::Part;
    return range;
}

unsigned THTTPServer::WorkerThreads() {
    // The cores this process may run on, not the machine's: a reader held
    // to a few cores runs no more threads than it has cores.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int usable = ::sched_getaffinity(0, sizeof cores, &cores) == 0
                           ? CPU_COUNT(&cores)
                           : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(static_cast<unsigned>(std::max(usable, 0)), 2u, kMaxWorkers);
}

std::string_view FixedBody(int status) {
    for (const FixedAnswer& a : kFixedAnswers)
        if (a.Status == status)
            return a.Body;
    return {};
}

struct THTTPServer::Impl {
    THTTPServer& Owner;
    // One library server for each worker thread, without a listening socket
    // of its own: the acceptor hands each connection to the one that serves
    // fewest, so kept-alive connections spread evenly over the threads.
    std::vector<MHD_Daemon*> Daemons;
    std::unique_ptr<std::atomic<int>[]> Served; // connections of each daemon
    int ListenSocket = -1;
    int Wake = -1; // eventfd: a connection closed, or Stop
    std::atomic<bool> AcceptorStop{false};
    std::atomic<bool> WaitingForRoom{false};
    std::atomic<size_t> Open{0}; // connections handed over and not yet closed
    std::thread Acceptor;
    // The fixed answers, made once and shared by every request.
    std::vector<std::pair<int, MHD_Response*>> Fixed;
    std::string AllowedHost;      // "127.0.0.1:PORT"
    std::string AllowedLocalhost; // "localhost:PORT", letter case ignored

    // The open connections, for the head deadline. The lock guards the set
    // and each connection's ShutDown; a connection leaves the set (in the
    // library's close notice) before its socket is closed, so a socket
    // found here under the lock is still that connection's.
    std::mutex Registry;
    std::unordered_set<ConnectionState*> Connections;
    size_t ShutDownCount = 0; // of Connections
    // The connections in the order they came, with their serials (a closed
    // connection's memory may be a newer one's): those at the front that
    // have closed or sent a whole head are dropped as room is looked for.
    std::deque<std::pair<ConnectionState*, uint64_t>> Arrivals;
    uint64_t NextSerial = 0;
    std::thread Sweeper;
    std::condition_variable SweeperWake;
    bool SweeperStop = false; // guarded by Registry
    int64_t HeadDeadlineNs = 0;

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
            // A request that can be read two ways leaves the connection's
            // next bytes in doubt: it is not used again.
            if (a.Status == 400)
                MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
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

    // Every second, the connections whose request is overdue are shut
    // down; the library then sees the end of the connection and closes it.
    void Sweep() {
        std::unique_lock lock(Registry);
        while (!SweeperStop) {
            SweeperWake.wait_for(
                lock, std::chrono::milliseconds(std::min<int64_t>(1000, HeadDeadlineNs / 4000000 + 1)));
            const int64_t now = SteadyNow();
            for (ConnectionState* c : Connections) {
                const int64_t since = c->WaitingSince.load(std::memory_order_relaxed);
                if (since != 0 && !c->ShutDown && now - since > HeadDeadlineNs)
                    ShutDownLocked(c);
            }
        }
    }

    // Under Registry: the library sees the end of the connection and
    // closes it.
    void ShutDownLocked(ConnectionState* c) {
        c->ShutDown = true;
        ++ShutDownCount;
        (void)::shutdown(c->Socket, SHUT_RDWR);
    }

    // Under Registry, before a connection is accepted: while every place is
    // taken, the oldest connection that has not sent a whole request head
    // is closed to make room, so that no number of idle connections keeps a
    // client out. Connections that have sent a request are kept: false when
    // every place is theirs, and the next connection then waits in the
    // listening queue until one closes.
    bool MakeRoomLocked() {
        if (Open.load() - ShutDownCount < kMaxConnections)
            return true;
        DropArrivalsLocked();
        if (Arrivals.empty())
            return false;
        ShutDownLocked(Arrivals.front().first);
        Arrivals.pop_front();
        return true;
    }
    // Under Registry: drops the front arrivals that can no longer make
    // room (closed, shut down, or a head sent); a connection whose head
    // never comes is shut down within the head deadline, so the queue holds
    // about the arrivals of one deadline.
    void DropArrivalsLocked() {
        while (!Arrivals.empty()) {
            const auto [c, serial] = Arrivals.front();
            if (Connections.count(c) != 0 && c->Serial == serial && !c->ShutDown && !c->HeadSeen)
                return;
            Arrivals.pop_front();
        }
    }

    // Accepts connections and hands each to the daemon serving fewest,
    // making room first when every place is taken; until Stop.
    void Accept() {
        pollfd polled[2] = {{ListenSocket, POLLIN, 0}, {Wake, POLLIN, 0}};
        while (!AcceptorStop.load()) {
            polled[0].events = WaitingForRoom.load() ? 0 : POLLIN;
            if (::poll(polled, 2, -1) < 0 && errno != EINTR)
                break;
            if ((polled[1].revents & POLLIN) != 0) {
                eventfd_t ignored = 0;
                (void)::eventfd_read(Wake, &ignored);
                WaitingForRoom = false;
            }
            if ((polled[0].revents & POLLIN) == 0)
                continue;
            // A batch at a time, so that a close is heard between batches.
            for (int n = 0; n < 64 && !AcceptorStop.load(); ++n) {
                {
                    std::lock_guard lock(Registry);
                    if (!MakeRoomLocked()) {
                        WaitingForRoom = true;
                        break;
                    }
                }
                sockaddr_in peer{};
                socklen_t length = sizeof peer;
                const int fd = ::accept4(ListenSocket, reinterpret_cast<sockaddr*>(&peer), &length,
                                         SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    break; // none waiting (or a fault of that one connection)
                size_t fewest = 0;
                for (size_t i = 1; i < Daemons.size(); ++i)
                    if (Served[i].load() < Served[fewest].load())
                        fewest = i;
                ++Served[fewest];
                ++Open;
                // The library closes the socket when it cannot take it.
                if (MHD_add_connection(Daemons[fewest], fd, reinterpret_cast<sockaddr*>(&peer), length) !=
                    MHD_YES) {
                    --Served[fewest];
                    --Open;
                }
            }
        }
    }

    static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code) {
        auto& self = *static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* state = new (std::nothrow) ConnectionState;
            *socketContext = state;
            if (state == nullptr)
                return;
            if (const MHD_ConnectionInfo* info =
                    MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
                state->Socket = info->connect_fd;
            state->WaitingSince = SteadyNow();
            if (const MHD_ConnectionInfo* info =
                    MHD_get_connection_info(connection, MHD_CONNECTION_INFO_DAEMON))
                for (size_t i = 0; i < self.Daemons.size(); ++i)
                    if (self.Daemons[i] == info->daemon)
                        state->Worker = static_cast<int>(i);
            try {
                std::lock_guard lock(self.Registry);
                state->Serial = self.NextSerial++;
                self.Connections.insert(state);
                self.Arrivals.emplace_back(state, state->Serial);
            } catch (...) {
                // Not watched: the idle timeout still applies.
                g_warning("a connection is not watched for its request head deadline: %s",
                          platform::CaughtText());
            }
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            auto* state = static_cast<ConnectionState*>(*socketContext);
            {
                std::lock_guard lock(self.Registry);
                if (self.Connections.erase(state) != 0 && state->ShutDown)
                    --self.ShutDownCount;
                --self.Open;
            }
            if (state != nullptr && state->Worker >= 0)
                --self.Served[static_cast<size_t>(state->Worker)];
            if (self.WaitingForRoom.load())
                (void)::eventfd_write(self.Wake, 1);
            delete state;
            *socketContext = nullptr;
        }
    }

    // A request answered: the connection waits for the next head.
    static void OnCompleted(void*, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        if (auto* state = info != nullptr ? static_cast<ConnectionState*>(info->socket_context) : nullptr)
            state->WaitingSince = SteadyNow();
    }

    // Called once per request with the target as sent, before any parsing.
    static void* OnTarget(void*, const char* uri, MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        auto* state = info != nullptr ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
        if (state != nullptr) {
            try {
                state->Target = uri != nullptr ? uri : "";
                state->VersionAt = reinterpret_cast<uintptr_t>(uri) + state->Target.size() + 1;
            } catch (...) {
                // Out of memory: OnRequest drops the connection.
                g_warning("a request is dropped: %s", platform::CaughtText());
                return nullptr;
            }
            state->HeadersSeen = false;
        }
        return state;
    }

    static size_t OnUnescape(void*, MHD_Connection*, char* text) { return DecodeRequestTarget(text); }

    // What the header lines say beyond single values: their size, how many
    // Host lines, whether two Content-Length values differ.
    struct HeaderFacts {
        size_t Bytes = 0;
        unsigned Hosts = 0;
        std::optional<std::string_view> Length;
        bool ConflictingLengths = false;
        bool BadName = false;
        std::optional<std::string_view> Range;
        std::optional<std::string_view> IfRange;
    };

    static MHD_Result ReadHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto& facts = *static_cast<HeaderFacts*>(cls);
        const std::string_view name = key;
        const std::string_view text = value != nullptr ? value : "";
        facts.Bytes += name.size() + text.size() + 4;
        // The library keeps white space before the colon in the name.
        if (!IsFieldName(name))
            facts.BadName = true;
        if (EqualsIgnoreAsciiCase(name, MHD_HTTP_HEADER_HOST)) {
            ++facts.Hosts;
        } else if (EqualsIgnoreAsciiCase(name, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
            if (facts.Length && *facts.Length != text)
                facts.ConflictingLengths = true;
            facts.Length = text;
        } else if (EqualsIgnoreAsciiCase(name, MHD_HTTP_HEADER_RANGE)) {
            if (!facts.Range)
                facts.Range = text;
        } else if (EqualsIgnoreAsciiCase(name, MHD_HTTP_HEADER_IF_RANGE)) {
            if (!facts.IfRange)
                facts.IfRange = text;
        }
        return MHD_YES;
    }

    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char*, size_t* uploadSize, void** requestState) {
        auto& self = *static_cast<Impl*>(cls);
        auto* state = static_cast<ConnectionState*>(*requestState);
        if (state == nullptr)
            return MHD_NO; // out of memory when the connection came in
        // The first call brings the headers; a body follows in later calls
        // and is read and dropped; the last call (no data) answers. The
        // deadline runs until the body is in. A body too large to wait for
        // is not read at all: the request is answered at once and the
        // connection closed, so a client trickling it holds nothing.
        if (!state->HeadersSeen) {
            state->HeadersSeen = true;
            state->HeadSeen.store(true, std::memory_order_relaxed);
            // The library ends the target at its first zero byte; the
            // version then does not begin where that end says. Such a
            // target is kept with its zero byte, which refuses it.
            if (reinterpret_cast<uintptr_t>(version) != state->VersionAt) {
                try {
                    state->Target.push_back('\0');
                } catch (...) {
                    return MHD_NO;
                }
            }
            if (!self.ReadHead(connection, state, url, method, version)) {
                // A head read two ways is answered at once, its body unread.
                state->WaitingSince = 0;
                return self.Answer(connection, state, true);
            }
            if (!LargeBody(connection)) {
                if (!HasBody(connection))
                    state->WaitingSince = 0;
                return MHD_YES;
            }
            state->WaitingSince = 0;
            return self.Answer(connection, state, true);
        }
        if (*uploadSize != 0) {
            *uploadSize = 0;
            return MHD_YES;
        }
        state->WaitingSince = 0;
        return self.Answer(connection, state, false);
    }

    // Whether the request announces a body, and whether one too large to
    // be read (or of a length not told in advance).
    static bool HasBody(MHD_Connection* connection) {
        const char* length =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) !=
                   nullptr ||
               (length != nullptr && std::string_view(length) != "0");
    }
    static bool LargeBody(MHD_Connection* connection) {
        if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) !=
            nullptr)
            return true;
        const char* length =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length == nullptr)
            return false;
        const std::string_view digits(length);
        uint64_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9' || value > kMaxReadBody)
                return true; // the library refuses what is no number
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        return value > kMaxReadBody;
    }

    // Reads the request's head into state->Request; false when its form
    // alone refuses it (a zero or control byte in the target, a header name
    // that is no token).
    bool ReadHead(MHD_Connection* connection, ConnectionState* state, const char* url, const char* method,
                  const char* version) {
        TRequest& request = state->Request;
        request = TRequest{};
        request.Method = method;
        request.Version = version;
        if (const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST))
            request.Host = host;
        if (const char* tags =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH))
            request.IfNoneMatch = tags;
        request.DocumentPath = url;
        request.Target = state->Target;
        request.TargetBytes = state->Target.size();
        HeaderFacts facts;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &ReadHeader, &facts);
        request.HeaderBytes = facts.Bytes;
        request.HostCount = facts.Hosts;
        request.ConflictingLengths = facts.ConflictingLengths;
        request.BadFieldName = facts.BadName;
        request.Range = facts.Range;
        request.IfRange = facts.IfRange;
        return !request.BadFieldName && !HasControlByte(request.Target);
    }

    MHD_Result Answer(MHD_Connection* connection, ConnectionState* state, bool closing) {
        try {
            TAnswer answer = Owner.AnswerRequest(state->Request);
            return Queue(connection, answer, closing);
        } catch (...) {
            // Out of memory: the library drops the connection.
            g_warning("the request for %s is dropped: %s", state->Target.c_str(), platform::CaughtText());
            return MHD_NO;
        }
    }

    static void AddPageHeaders(MHD_Response* response, const TAnswer& answer) {
        // While the server runs it serves the book file as it was opened,
        // so a page's answer never changes within a run: the view may use
        // its copy for a while without asking, then asks with the tag (a
        // 304 when the copy is still the page). The view's disk cache
        // outlives the run; it is kept apart for each state of the book
        // file (see the viewer's book cache folder), so a book changed on
        // disk is never shown from an old copy.
        if (!answer.ETag.empty()) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, answer.ETag.c_str());
            MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, kPageCacheControl);
        }
        // The types are zero-terminated texts of static storage.
        if (!answer.ContentType.empty())
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType.data());
    }

    // closing: the connection ends with this answer (its request's body
    // left unread).
    MHD_Result Queue(MHD_Connection* connection, TAnswer& answer, bool closing) const {
        MHD_Response* response = nullptr;
        if (answer.Status == MHD_HTTP_NOT_MODIFIED) {
            response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        } else if (answer.Status == MHD_HTTP_MOVED_PERMANENTLY) {
            const std::string_view body = FixedBody(answer.Status);
            response = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                       MHD_RESPMEM_PERSISTENT);
            if (response != nullptr) {
                MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html");
                MHD_add_response_header(response, MHD_HTTP_HEADER_LOCATION, answer.Location.c_str());
            }
        } else if (answer.Status == MHD_HTTP_RANGE_NOT_SATISFIABLE) {
            const std::string_view body = FixedBody(answer.Status);
            response = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                       MHD_RESPMEM_PERSISTENT);
            if (response != nullptr) {
                MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html");
                const std::string range = "bytes */" + std::to_string(answer.Size);
                MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, range.c_str());
            }
        } else if (answer.Page) {
            // Each answer holds one reference to the shared page; the last
            // one sent frees it, unless the cache still keeps it.
            const bool part = answer.Status == MHD_HTTP_PARTIAL_CONTENT;
            const size_t first = part ? static_cast<size_t>(answer.RangeFirst) : 0;
            const size_t length =
                part ? static_cast<size_t>(answer.RangeLast - answer.RangeFirst + 1) : answer.Page->size();
            auto* held = new book::TSharedPage(answer.Page);
            response = MHD_create_response_from_buffer_with_free_callback_cls(
                length, const_cast<char*>((*held)->data()) + first, &FreeShared, held);
            if (response == nullptr)
                delete held;
        } else if (answer.Stream) {
            const bool part = answer.Status == MHD_HTTP_PARTIAL_CONTENT;
            const uint64_t size = part ? answer.RangeLast - answer.RangeFirst + 1
                                       : answer.Stream->Expected().value_or(MHD_SIZE_UNKNOWN);
            auto* streamed = new StreamedPage{std::move(answer.Stream), std::move(answer.PagePath)};
            if (part) {
                streamed->Skip = answer.RangeFirst;
                streamed->Left = size;
            }
            response =
                MHD_create_response_from_callback(size, kStreamBlock, &ReadStream, streamed, &FreeStream);
            if (response == nullptr)
                delete streamed;
        } else if (answer.Body) {
            // The response takes the buffer over and frees it once sent.
            book::TByteBuffer* body = answer.Body.get();
            response = MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(),
                                                                              &FreeBody, body);
            if (response != nullptr) {
                (void)answer.Body.release(); // FreeBody deletes it
                MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html");
            }
        } else {
            MHD_Response* fixed = FixedResponse(answer.Status);
            return fixed != nullptr
                       ? MHD_queue_response(connection, static_cast<unsigned>(answer.Status), fixed)
                       : MHD_NO;
        }
        if (response == nullptr)
            return MHD_NO;
        if (answer.Status == MHD_HTTP_OK || answer.Status == MHD_HTTP_NOT_MODIFIED ||
            answer.Status == MHD_HTTP_PARTIAL_CONTENT)
            AddPageHeaders(response, answer);
        if (answer.Status == MHD_HTTP_PARTIAL_CONTENT) {
            const std::string range = "bytes " + std::to_string(answer.RangeFirst) + "-" +
                                      std::to_string(answer.RangeLast) + "/" + std::to_string(answer.Size);
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, range.c_str());
        }
        if (answer.Ranges || answer.Status == MHD_HTTP_PARTIAL_CONTENT)
            MHD_add_response_header(response, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
        if (closing)
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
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
    // A port another reader claims is never kept, however many copies of
    // the book run: it does not count as one of the draws, only a claimed
    // port that cannot be bound does (the last of those is kept, and Start
    // says it is taken).
    int claimedElsewhere = 0;
    for (int attempt = 0; attempt < kPortDraws;) {
        port_ = draw();
        if (portClaim_ >= 0)
            ::close(portClaim_);
        portClaim_ = ClaimPort(port_);
        if (portClaim_ == -1) {
            if (++claimedElsewhere < kClaimedDraws)
                continue;
            g_warning("%d ports drawn are claimed by other readers; port %d is kept, perhaps another's",
                      kClaimedDraws, port_);
            break;
        }
        ++attempt;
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
    return !impl_->Daemons.empty();
}

void THTTPServer::Start() {
    if (!impl_->Daemons.empty())
        return;
    AllowConnectionDescriptors();
    const int fd = BindLoopback(port_);
    if (fd < 0)
        ThrowSocketError(errno);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (::listen(fd, SOMAXCONN) != 0 || wake < 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        if (wake >= 0)
            ::close(wake);
        ThrowSocketError(err);
    }
    Impl& impl = *impl_;
    impl.ListenSocket = fd;
    impl.Wake = wake;
    impl.AcceptorStop = false;
    impl.WaitingForRoom = false;
    impl.Open = 0;
    // A few threads, each waiting on its connections with epoll, serve any
    // number of connections: a slow client holds a place, never a thread.
    const unsigned workers = WorkerThreads();
    impl.Served = std::make_unique<std::atomic<int>[]>(workers);
    const unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_NO_LISTEN_SOCKET;
    for (unsigned i = 0; i < workers; ++i) {
        errno = 0;
        // clang-format off
        MHD_Daemon* daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::OnRequest, impl_.get(),
            MHD_OPTION_UNESCAPE_CALLBACK, &Impl::OnUnescape, nullptr,
            MHD_OPTION_URI_LOG_CALLBACK, &Impl::OnTarget, nullptr,
            MHD_OPTION_NOTIFY_CONNECTION, &Impl::OnConnection, impl_.get(),
            MHD_OPTION_NOTIFY_COMPLETED, &Impl::OnCompleted, nullptr,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
            MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
            MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
            MHD_OPTION_END);
        // clang-format on
        if (daemon == nullptr) {
            const int err = errno != 0 ? errno : ENOMEM;
            for (MHD_Daemon* started : impl.Daemons)
                MHD_stop_daemon(started);
            impl.Daemons.clear();
            ::close(fd);
            ::close(wake);
            ThrowSocketError(err);
        }
        impl.Daemons.push_back(daemon);
    }
    try {
        impl.Acceptor = std::thread([&impl] { impl.Accept(); });
    } catch (const std::system_error& e) {
        for (MHD_Daemon* started : impl.Daemons)
            MHD_stop_daemon(started);
        impl.Daemons.clear();
        ::close(fd);
        ::close(wake);
        throw ServerError(e.what());
    }
    impl.HeadDeadlineNs = std::chrono::duration_cast<std::chrono::nanoseconds>(headDeadline_).count();
    impl.SweeperStop = false;
    try {
        impl.Sweeper = std::thread([this] { impl_->Sweep(); });
    } catch (const std::system_error& e) {
        g_warning("no thread for the request head deadline (%s); the idle timeout alone applies", e.what());
    }
}

void THTTPServer::Stop() {
    Impl& impl = *impl_;
    if (impl.Daemons.empty())
        return;
    if (impl.Sweeper.joinable()) {
        {
            std::lock_guard lock(impl.Registry);
            impl.SweeperStop = true;
        }
        impl.SweeperWake.notify_all();
        impl.Sweeper.join();
    }
    impl.AcceptorStop = true;
    (void)::eventfd_write(impl.Wake, 1);
    impl.Acceptor.join();
    // Nothing listens from here on; then every connection is closed and the
    // server's threads joined; a request in the middle of its lookup
    // finishes it.
    ::close(impl.ListenSocket);
    impl.ListenSocket = -1;
    for (MHD_Daemon* daemon : impl.Daemons)
        MHD_stop_daemon(daemon);
    impl.Daemons.clear();
    ::close(impl.Wake);
    impl.Wake = -1;
}

bool THTTPServer::HostAllowed(std::string_view host) const {
    return host == impl_->AllowedHost || EqualsIgnoreAsciiCase(host, impl_->AllowedLocalhost);
}

TAnswer THTTPServer::AnswerRequest(const TRequest& request) {
    if (request.TargetBytes > kMaxTargetBytes)
        return TAnswer(414);
    if (request.HeaderBytes > kMaxHeaderBytes)
        return TAnswer(431);
    // A request that two parties could read two ways is refused outright:
    // which Host or which length counts would be a guess, and a header name
    // with white space before its colon ("Transfer-Encoding :") is a
    // header one party heeds and another does not. A target with a control
    // or zero byte would be cut short or read past by someone.
    if (request.HostCount > 1 || request.ConflictingLengths || request.BadFieldName ||
        HasControlByte(request.Target))
        return TAnswer(400);
    // Only the reader's own web view may read the book: a page elsewhere that
    // reaches this port through a rebound host name sends its own Host.
    if (request.Host ? !HostAllowed(*request.Host) : request.Version != "HTTP/1.0")
        return TAnswer(403);
    if (request.Method != "GET" && request.Method != "HEAD" && request.Method != "POST") {
        const bool known = std::find(std::begin(kOtherMethods), std::end(kOtherMethods), request.Method) !=
                           std::end(kOtherMethods);
        return TAnswer(known ? 405 : 501);
    }
    TAnswer answer = HandleRequest(request.DocumentPath, request.Target, request.IfNoneMatch);
    if (answer.Status != 200)
        return answer;
    // A page of known size may be asked for in part (media seek so): one
    // range is answered 206, a range past the end 416; several ranges, and
    // a range whose If-Range no longer names the page, get the whole page.
    std::optional<uint64_t> size;
    if (answer.Page)
        size = answer.Page->size();
    else if (answer.Stream)
        size = answer.Stream->Expected();
    if (!size)
        return answer;
    answer.Ranges = true;
    if (!request.Range || (request.Method != "GET" && request.Method != "HEAD"))
        return answer;
    if (request.IfRange && (answer.ETag.empty() || TrimBlanks(*request.IfRange) != answer.ETag))
        return answer;
    const TByteRange range = ReadByteRange(*request.Range, *size);
    if (range.What == TByteRange::Kind::Whole)
        return answer;
    answer.Size = *size;
    if (range.What == TByteRange::Kind::Unsatisfiable) {
        TAnswer refused(416);
        refused.Size = *size;
        return refused;
    }
    answer.Status = 206;
    answer.RangeFirst = range.First;
    answer.RangeLast = range.Last;
    return answer;
}

TAnswer THTTPServer::HandleRequest(std::string_view documentPath, std::string_view target,
                                   std::optional<std::string_view> ifNoneMatch) {
    // No lock: lookups and inflations of any number of requests run at
    // once; the page store keeps its own narrow lock (its cache's list),
    // and the book's source its names found lately for each thread.
    TFoundPage page;
    std::string path;
    std::string error;
    try {
        const TReach reach = ResolvePageOrIndex(
            documentPath, target, book_.TextCodePage(),
            [&](std::string_view candidate) {
                if (!book_.FindPage(candidate, page))
                    return false;
                path.assign(candidate);
                return true;
            },
            error);
        if (reach == TReach::None)
            return error.empty() ? TAnswer(404) : TAnswer(500, std::make_unique<book::TByteBuffer>(error));
        // A folder asked for without its slash is sent to the slash form, so
        // that its index page's relative links resolve inside the folder.
        if (reach == TReach::Folder) {
            TAnswer moved(301);
            moved.Location = FolderLocation(target.empty() ? documentPath : target);
            return moved;
        }
        std::string etag;
        if (!page.Validator.empty())
            etag = "\"" + page.Validator + "\"";
        if (!etag.empty() && ifNoneMatch && MatchesEntityTag(*ifNoneMatch, etag)) {
            TAnswer answer(304);
            answer.ETag = std::move(etag);
            answer.ContentType = ContentTypeForPath(path);
            return answer;
        }
        if (!book_.ReadPage(page)) {
            // The view shows only "not found"; the book's damage is said here.
            g_warning("page %s cannot be read: %s", path.c_str(),
                      page.Damage.empty() ? "damaged" : page.Damage.c_str());
            return TAnswer(404);
        }
        TAnswer answer(200);
        answer.ETag = std::move(etag);
        answer.ContentType = ContentTypeForPath(path);
        answer.Page = std::move(page.Bytes);
        answer.Stream = std::move(page.Stream);
        if (answer.Stream)
            answer.PagePath = std::move(path);
        return answer;
    } catch (const std::exception& e) {
        g_warning("page %.*s cannot be answered: %s", static_cast<int>(documentPath.size()),
                  documentPath.data(), e.what());
        return TAnswer(500, std::make_unique<book::TByteBuffer>(e.what()));
    }
}

} // namespace server
