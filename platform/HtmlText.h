#pragma once

#include <string>
#include <string_view>

namespace platform {

// Text for a page of the reader's own, safe in element content and inside
// a quoted attribute: &, <, >, " and ' become entities, the rest stays.
std::string HtmlText(std::string_view text);

} // namespace platform
