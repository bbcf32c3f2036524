#pragma once

// A small HTTP client over a real socket that sends exactly the bytes a test
// gives it, so hostile requests reach the server as written.

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace wiretest {

struct Reply {
    int Status = 0;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    bool Complete = false; // a status line and the whole header block arrived

    std::optional<std::string> Header(std::string_view name) const {
        for (const auto& [key, value] : Headers)
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                return value;
        return std::nullopt;
    }
};

// Splits an answer into status, headers and whatever follows them.
inline Reply ParseReply(const std::string& raw) {
    Reply r;
    const size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 && raw.compare(0, 9, "HTTP/1.0 ") != 0)
        return r;
    std::from_chars(raw.data() + 9, raw.data() + raw.size(), r.Status);
    if (end == std::string::npos)
        return r;
    size_t line = raw.find("\r\n") + 2;
    while (line < end) {
        size_t next = raw.find("\r\n", line);
        std::string h = raw.substr(line, next - line);
        size_t colon = h.find(':');
        if (colon != std::string::npos) {
            size_t v = h.find_first_not_of(' ', colon + 1);
            r.Headers.emplace_back(h.substr(0, colon), v == std::string::npos ? "" : h.substr(v));
        }
        line = next + 2;
    }
    r.Body = raw.substr(end + 4);
    r.Complete = true;
    return r;
}

// One client connection; closes on destruction.
class Connection {
public:
    explicit Connection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            error_ = errno;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Connection() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Connected() const { return fd_ >= 0; }
    int Error() const { return error_; } // errno of a failed connect

    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Reads until the server closes the connection (or 10 s pass without a
    // byte, so a fault shows as a failed test, not a hung one).
    std::string ReadToEnd() {
        std::string out;
        char buffer[65536];
        while (WaitReadable(10000)) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

    // Reads one answer on a kept-alive connection: the header block, then
    // Content-Length bytes (none for a HEAD request).
    Reply ReadReply(bool head = false) {
        std::string raw;
        size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill())
                return ParseReply(std::exchange(pending_, {}));
        }
        raw = pending_.substr(0, end + 4);
        pending_.erase(0, end + 4);
        Reply r = ParseReply(raw);
        size_t length = 0;
        if (auto cl = r.Header("Content-Length"); cl && !head)
            length = std::strtoul(cl->c_str(), nullptr, 10);
        while (pending_.size() < length)
            if (!Fill())
                break;
        r.Body = pending_.substr(0, length);
        pending_.erase(0, std::min(length, pending_.size()));
        return r;
    }

    // True when the server has closed the connection (EOF or reset).
    bool ClosedByServer() {
        if (!WaitReadable(10000))
            return false;
        char c;
        return ::recv(fd_, &c, 1, 0) <= 0;
    }

    bool WaitReadable(int ms) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

private:
    bool Fill() {
        char buffer[65536];
        if (!WaitReadable(10000))
            return false;
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    int error_ = 0;
    std::string pending_;
};

// Sends one request on a new connection and reads the answer to the end.
// A server that answers before the whole request is in (a refused one) may
// close while it is still being sent; its answer is read all the same.
inline Reply Exchange(int port, std::string_view request) {
    Connection c(port);
    if (!c.Connected())
        return {};
    c.Send(request);
    return ParseReply(c.ReadToEnd());
}

} // namespace wiretest
