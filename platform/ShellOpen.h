#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What the desktop is asked to open for a link or label text (UTF-8), or
// nothing when the text must not reach the system. Only web, FTP and mail
// addresses qualify: a book's text must never start a local program or open
// a local file. A text beginning "www." is taken as a web address.
std::optional<std::string> ShellOpenTarget(std::string_view text);

// Opens the text through the desktop's default handler for its scheme when
// ShellOpenTarget allows it. Returns whether a handler was started; the
// callers ignore it, because a text that cannot be opened gives no message.
bool ShellOpen(std::string_view text);

// ShellOpen for what a page asks for (a new window on a web address): at
// most one launch per gesture of the reader (UserGestures) and at most one
// a second, so a script cannot flood the desktop with programs.
bool ShellOpenForPage(std::string_view text);

} // namespace platform
