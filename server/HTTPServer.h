#pragma once

#include "server/PageSource.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace server {

// A failure of Start or Stop, carrying the message the user is shown.
class ServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The loopback page server: one binding on 127.0.0.1 at a port drawn once,
// listening between Start and Stop.
class THTTPServer {
public:
    explicit THTTPServer(PageSource& book);
    ~THTTPServer();
    THTTPServer(const THTTPServer&) = delete;
    THTTPServer& operator=(const THTTPServer&) = delete;

    // Binds and listens; does nothing while active. Throws ServerError
    // ("Could not bind socket. Address and port are already in use." when
    // the port is taken); the server then stays inactive.
    void Start();
    // Closes the listening socket and every connection, waits for the
    // connection threads; does nothing while inactive.
    void Stop();
    bool Active() const;
    int Port() const { return port_; }

    // (implementation detail fields elided here; see HTTPServer.cpp)
private:
    struct Impl;
    PageSource& book_;
    int port_ = 0;
    std::unique_ptr<Impl> impl_;
};

// The process's one page server over GetBook(), created on first use.
THTTPServer& GetHTTPServer();
// Destroys the page server (program end, before the book).
void DestroyHTTPServer();

} // namespace server
