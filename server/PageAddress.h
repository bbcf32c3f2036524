#pragma once

#include <cstddef>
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
// The same into out (replacing its content, keeping its capacity); returns
// false with error set on a malformed escape.
bool DecodeUrlPath(std::string_view text, std::string& out, std::string& error);

// The first decoding, which the HTTP layer applies to a request target before
// the page server sees it: the query (from the first "?") is cut off, "+"
// becomes a space and "%XX" of value 1 to 255 becomes that byte. It never
// fails: a malformed escape, and "%00", drop out together with the (at most
// two) characters after the "%". Works in place on a zero-terminated text and
// returns the new length; the result is never longer.
size_t DecodeRequestTarget(char* text);
std::string DecodeRequestTarget(std::string_view target);
// The target decoded once as web servers do: the query cut off, "%XX" of
// value 1 to 255 made that byte, "+" kept; a malformed escape and "%00" drop
// out as in the first decoding. Replaces out's content.
void DecodeTargetOnce(std::string_view target, std::string& out);

} // namespace server
