// Feeds arbitrary bytes to both decodings of a request target and to the
// page address functions, checking what every caller relies on.
#include "server/PageAddress.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // The first decoding: the in-place form (on the zero-terminated text the
    // HTTP layer hands over) and the copying form agree, and never grow.
    const std::string first = server::DecodeRequestTarget(input);
    std::string inPlace = input;
    const size_t length = server::DecodeRequestTarget(inPlace.data());
    if (first != std::string(inPlace.c_str(), length) || first.size() > input.size() ||
        first.find('\0') != std::string::npos)
        std::abort();

    // The second decoding either fails with a message or gives a text no
    // longer than its input up to the first zero byte.
    for (const std::string* text : {&input, &first}) {
        std::string error;
        std::optional<std::string> path = server::DecodeUrlPath(*text, error);
        if (path ? path->size() > text->substr(0, text->find('\0')).size() : error.empty())
            std::abort();
    }

    const int port = 1024 + static_cast<int>(size % 30000);
    if (server::PagePathFromAddress(port, server::PageAddress(port, input)) != input && !input.empty())
        std::abort();
    server::PagePathFromAddress(port, input);
    return 0;
}
