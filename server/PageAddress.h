#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace server {

// "http://127.0.0.1:" + port, the start of every page address.
std::string AddressPrefix(int port);
// The browser address of a page path; nothing is escaped.
std::string PageAddress(int port, std::string_view path);
// The address less the first AddressPrefix(port).size() characters; empty
// when the address is no longer than that.
std::string PagePathFromAddress(int port, std::string_view address);

// The page server's second decoding of a request path. On a malformed escape
// returns nothing and sets error to the failure's message.
std::optional<std::string> DecodeUrlPath(std::string_view text, std::string& error);

} // namespace server
