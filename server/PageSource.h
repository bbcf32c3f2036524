#pragma once

#include "book/ByteBuffer.h"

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
    // The same into a buffer that the server hands to the connection as it
    // stands; a source that can fill it directly saves a copy of every page.
    virtual bool ExtractPageInto(std::string_view path, book::TByteBuffer& dest) {
        std::string page;
        const bool found = ExtractPage(path, page);
        dest.append(page);
        return found;
    }
};

} // namespace server
