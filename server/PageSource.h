#pragma once

#include <string>
#include <string_view>

namespace server {

// What the page server reads pages from. The book is the real source; tests
// also use sources that fail on purpose.
class PageSource {
public:
    virtual ~PageSource() = default;
    // Writes the page's bytes into dest (given empty) and returns true, or
    // returns false for "no such page". May throw std::exception to signal a
    // fault, which the server answers with 500 and the message.
    virtual bool ExtractPage(std::string_view path, std::string& dest) = 0;
};

} // namespace server
