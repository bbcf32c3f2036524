#pragma once

#include <string_view>

namespace server {

// The Content-Type a page is sent with, from its path's extension: a table
// of the web's own kinds first, so a page's kind never depends on what the
// desktop has installed, then the desktop's content types for the rest.
// Empty for a path without an extension or with one nobody knows; no
// charset is ever added (the page's own <meta charset> decides). The view
// stays valid for the life of the program. Safe to call from any thread.
std::string_view ContentTypeForPath(std::string_view path);

} // namespace server
