#pragma once

#include <string>

namespace resources {

// The bytes of a file built into the program (see folioquay.gresource.xml),
// by its name there, e.g. "page.js". Throws std::out_of_range for a name
// that is not built in, which is a fault of the build, not of a book.
std::string Text(const std::string& name);

} // namespace resources
