/*
 * Starts and stops the page server and keeps the last address refused in between.
 */
#include "viewer/ServerActivation.h"

#include "server/HTTPServer.h"
#include "viewer/Trace.h"

#include <utility>

namespace viewer {

std::optional<std::string> TServerActivation::Activate() {
    server_.Start();
    Trace("server-start");
    if (pending_.empty())
        return std::nullopt;
    return std::exchange(pending_, {});
}

void TServerActivation::Deactivate() {
    server_.Stop();
    Trace("server-stop");
}

bool TServerActivation::PageRefused(const std::string& address) {
    if (!server_.Active()) {
        pending_ = address;
        return false;
    }
    // True for the first refusal only; further ones give false until PageCompleted resets the
    // count.
    return retries_++ == 0;
}

} // namespace viewer
