#pragma once

#include <string>
#include <string_view>

namespace platform {

// The MD5 digest of the text's bytes as 32 upper-case hexadecimal digits, in
// digest order; the empty text when the digest cannot be computed. The book's
// font files are named after it, so it must never change between runs.
std::string Md5Hex(std::string_view text);

} // namespace platform
