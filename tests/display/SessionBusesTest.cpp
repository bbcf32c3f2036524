/*
 * Checks platform::BusAddressReachable against real unix sockets, one bound to a file and one to
 * an abstract name. Both listen until the test ends, so the table of addresses runs while they are
 * live. A third socket is closed and its file removed beforehand, which gives a path where nothing
 * answers.
 */
#include "platform/SessionBuses.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A unix socket that listens while the test runs (abstract: in the
// abstract namespace, path: a file).
class Listening {
public:
    Listening(const std::string& name, bool abstract) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        // An abstract name begins with a zero byte; the zeroed struct already holds it, so the
        // name goes in from index 1.
        std::memcpy(where.sun_path + (abstract ? 1 : 0), name.data(), name.size());
        // Every counted byte belongs to an abstract name, so trailing zeros must stay out: "ab"
        // counts 1 + 2 bytes after the offset.
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + name.size());
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&where), length) != 0 || listen(fd_, 4) != 0)
            throw std::runtime_error("cannot listen on " + name);
    }
    ~Listening() { close(fd_); }

private:
    int fd_ = -1;
};

TEST(SessionBuses, WhichAddressesCanBeReached) {
    char folder[] = "/tmp/buses-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string live = std::string(folder) + "/bus_0", gone = std::string(folder) + "/bus_1";
    const std::string abstract = "folioquay-test-bus-" + std::to_string(getpid());
    Listening onPath(live, false), onName(abstract, true);
    { Listening once(gone, false); }
    // Closing a socket leaves its file behind.
    std::remove(gone.c_str());
    std::string escaped;
    // Only slashes are escaped: "/tmp" becomes "%2ftmp".
    for (char c : live)
        escaped += c == '/' ? std::string("%2f") : std::string(1, c);
    const struct {
        std::string address;
        bool reachable;
    } cases[] = {
        {"unix:path=" + live + ",guid=0123456789abcdef0123456789abcdef", true},
        {"unix:path=" + gone + ",guid=0123456789abcdef0123456789abcdef", false},
        {"unix:guid=01,path=" + escaped, true},
        {"unix:abstract=" + abstract, true},
        {"unix:abstract=" + abstract + "-gone", false},
        {"unix:path=" + gone + ";unix:path=" + live, true},
        {"unix:path=" + gone + ";unix:abstract=" + abstract + "-gone", false},
        // Other transports are taken as they are.
        {"tcp:host=127.0.0.1,port=1", true},
        {"unix:path=" + live.substr(0, 5) + "%2", false},
        {"unix:path=%zz", false},
        {"unix:guid=01", false},
        {"", false},
        {"no address", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::BusAddressReachable(c.address), c.reachable) << c.address;
    // rmdir takes only an empty folder, so the socket file goes first.
    std::remove(live.c_str());
    rmdir(folder);
}

} // namespace
