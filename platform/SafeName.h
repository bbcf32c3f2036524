#pragma once

#include <string>
#include <string_view>

namespace platform {

// The name a page suggests for a file it sends, made fit to propose in a
// save dialog: no folder part (nothing up to the last slash or backslash),
// no control bytes, no leading dots or spaces (no hidden file, no "..");
// at most 255 bytes, cut at a character; "download" when nothing is left.
std::string SafeDownloadName(std::string_view suggested);

} // namespace platform
