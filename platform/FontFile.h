#pragma once

// Whether a file is a font the reader can take in: one that the desktop's
// font library reads at least one face of. The reader checks the book's
// fonts with it before it uses them, and the packer before it stores them.

#include <string>

namespace platform {

bool IsFontFile(const std::string& path);

} // namespace platform
