#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 text as a double-quoted JSON string, which is also a safe script
// string literal: quotes, backslashes, control bytes and the two line
// separators U+2028 and U+2029 are escaped; the rest stays as it is.
std::string JsonString(std::string_view utf8);

} // namespace platform
