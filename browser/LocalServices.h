#pragma once

// A book's pages reach the book's own server and the web, intranets
// included, but no other service of this machine: requests to loopback
// addresses (127.0.0.0/8, localhost and its subdomains, [::1], 0.0.0.0,
// [::], IPv4-mapped loopback) on any other port are blocked by the engine's
// content rules, and the view never navigates there.

#include <memory>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace browser {

// The content rules (the engine's JSON form) for a book served on port.
std::string LocalServiceRules(int ownPort);
// The port of the book's server in the first address the view is sent to
// (http://127.0.0.1:PORT/...), or 0.
int OwnServerPort(std::string_view address);

class TLocalServiceGuard {
public:
    TLocalServiceGuard(WebKitWebView* view, WebKitUserContentManager* content,
                       const std::string& storeFolder);
    ~TLocalServiceGuard();
    TLocalServiceGuard(const TLocalServiceGuard&) = delete;
    TLocalServiceGuard& operator=(const TLocalServiceGuard&) = delete;

    // Loads the address in the view once the rules are in place: the first
    // address names the book's server, whose rules are made then.
    void Load(const std::string& address);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace browser
