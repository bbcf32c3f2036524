#pragma once

#include <string>

namespace resources {

// The SVG drawing of a command's built-in button picture (24 x 24 units),
// by command code; empty for a code that has no picture.
std::string CommandIconSvg(unsigned code);

} // namespace resources
