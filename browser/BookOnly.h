#pragma once

// A book's view loads the book and nothing else. Every request of its pages
// (a picture, a style sheet, a script, a frame, fetch, a WebSocket, an
// EventSource, a beacon, a worker, a navigation) goes to the book's own
// server, is a data: or blob: address (or the engine's own PDF viewer), or
// is refused: the engine's content rules block every address and then let
// through only those, so the decision is made on the request's address
// before any connection, and what a host name resolves to cannot matter.
//
// A navigation of the view to a web or mail address outside the book (a
// link, a page script) opens that address with the desktop's handler after
// a gesture of the reader (platform::ShellOpenForPage) and the view stays
// on its page; any other address is refused with a warning.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace browser {

// The content rules (the engine's JSON form) for a book served on port.
std::string BookOnlyRules(int ownPort);
// The port of the book's server in the first address the view is sent to
// (http://127.0.0.1:PORT/...), or 0.
int OwnServerPort(std::string_view address);

// What a navigation of the view to address comes to.
enum class Reach {
    Book,    // the book's own server, or the view's own (about:, data:, blob:, its PDF viewer)
    Desktop, // a web or mail address: the desktop's handler, not the view
    Refused, // any other scheme
};
Reach NavigationReach(std::string_view address, int ownPort);

// The book's place of an address of its own server: the path with its
// query and fragment, escapes decoded where that leaves UTF-8
// ("/library/json.html#json.dumps"); nothing for any other address.
std::optional<std::string> BookPlace(std::string_view address, int ownPort);

class TBookOnlyGuard {
public:
    TBookOnlyGuard(WebKitWebView* view, WebKitUserContentManager* content, const std::string& storeFolder);
    ~TBookOnlyGuard();
    TBookOnlyGuard(const TBookOnlyGuard&) = delete;
    TBookOnlyGuard& operator=(const TBookOnlyGuard&) = delete;

    // Loads the address in the view once the rules are in place: the first
    // address names the book's server, whose rules are made then.
    void Load(const std::string& address);

    // The book's server port, 0 before the first Load.
    int Port() const;

    // The engine refused a request of the page at address (a warning, at
    // most a few for one document).
    void Refused(const std::string& address);

    struct State;

private:
    static void SaveRules(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

} // namespace browser
