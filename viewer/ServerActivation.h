#pragma once

// The page server follows the main window: it listens while the window is
// the program's active form and stops when another form of ours (a message,
// the About box) takes the focus. A first page the view asked for while the
// server was stopped is loaded again once the window is active.

#include <optional>
#include <string>

namespace server {
class THTTPServer;
}

namespace viewer {

class TServerActivation {
public:
    // The server outlives this.
    explicit TServerActivation(server::THTTPServer& server) : server_(server) {}

    // The window became the active form: the server listens. Answers the
    // address of a book page refused while it was stopped, to load now.
    std::optional<std::string> Activate();
    // Another form took the focus: the server stops.
    void Deactivate();

    // The view could not load a page of the book: answers whether to ask for
    // it again at once (refused just before the window became active again,
    // once). While the server is stopped the page waits for Activate.
    bool PageRefused(const std::string& address);
    // A page of the book completed: a later refusal may be retried again.
    void PageCompleted() { retries_ = 0; }

private:
    server::THTTPServer& server_;
    std::string pending_; // a page refused while the server was stopped
    int retries_ = 0;
};

} // namespace viewer
