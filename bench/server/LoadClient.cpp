// Load for the page server's memory figures.
//   bench_server_load PORT PATH CONNECTIONS REQUESTS
//     each connection asks REQUESTS times, kept alive, reading every answer;
//   bench_server_load PORT PATH CONNECTIONS slow SECONDS
//     each connection asks once and reads its answer 64 KiB per 20 ms,
//     for SECONDS or to its end.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The caller owns the returned descriptor and closes it; -1 leaves nothing to close.
int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True only when a single send takes the whole request. MSG_NOSIGNAL makes a write to a closed
// connection fail with an error, where SIGPIPE would end the process and all its threads.
bool SendAll(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads one answer with a Content-Length; false on any fault.
bool ReadAnswer(int fd, std::string& pending) {
    char buffer[65536];
    size_t end;
    // The call before may have left the start of this answer in pending, so it is searched before
    // anything is read.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
    const size_t at = pending.find("Content-Length: ");
    // A match beyond the blank line lies in the body and is no header.
    if (at == std::string::npos || at > end)
        return false;
    const size_t length = std::strtoul(pending.c_str() + at + 16, nullptr, 10);
    // With the blank line at 120 and a length of 2048, reading goes on until pending holds 120 + 4
    // + 2048 = 2172 bytes.
    while (pending.size() < end + 4 + length) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
    // Bytes received past this answer stay for the next call on the same connection.
    pending.erase(0, end + 4 + length);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s PORT PATH CONNECTIONS REQUESTS|slow SECONDS\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string request =
        std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1:" + argv[1] + "\r\n\r\n";
    const int connections = std::atoi(argv[3]);
    const bool slow = std::string(argv[4]) == "slow";
    const int requests = slow ? 1 : std::atoi(argv[4]);
    const double seconds = slow && argc > 5 ? std::atof(argv[5]) : 0;
    std::atomic<long> answered{0}, failed{0};
    std::vector<std::thread> threads;
    // The threads share main's locals by reference, which holds because main joins them all before
    // it returns; the two counters they write are atomic.
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&] {
            int fd = Connect(port);
            if (fd < 0) {
                ++failed;
                return;
            }
            if (slow) {
                // A small receive buffer limits how much the kernel takes in ahead of the paced
                // reads below.
                const int small = 64 * 1024;
                (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                SendAll(fd, request);
                const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
                char buffer[65536];
                while (std::chrono::steady_clock::now() < until) {
                    // One read of at most 64 KiB and then 20 ms of sleep caps a connection at
                    // about 3.2 MB a second.
                    if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                ++answered;
            } else {
                std::string pending;
                for (int i = 0; i < requests; ++i) {
                    // After a fault the place in the stream is unknown, so the connection is given
                    // up. If the fourth of ten requests fails, three count as answered, one as
                    // failed and six not at all.
                    if (!SendAll(fd, request) || !ReadAnswer(fd, pending)) {
                        ++failed;
                        break;
                    }
                    ++answered;
                }
            }
            ::close(fd);
        });
    for (auto& t : threads)
        t.join();
    std::printf("%ld %ld\n", answered.load(), failed.load());
    return failed.load() == 0 ? 0 : 1;
}
