#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The longest caption handed to the window system, in characters: X takes
// a window's name in one request, and a book's or a page's title can be far
// longer than any caption shows.
inline constexpr size_t kMaxCaptionCharacters = 4096;

// The UTF-8 caption cut after most characters; text that is not valid
// UTF-8 is cut before its first invalid byte.
std::string ClippedCaption(std::string_view utf8, size_t most = kMaxCaptionCharacters);

} // namespace platform
