#pragma once

#include "book/Book.h"
#include "server/PageSource.h"

namespace server {

// The opened book as the page server's source.
class BookPageSource : public PageSource {
public:
    explicit BookPageSource(book::TBook& book) : book_(book) {}
    bool ExtractPage(std::string_view path, std::string& dest) override {
        return book_.ExtractPage(path, dest);
    }
    bool ExtractPageInto(std::string_view path, book::TByteBuffer& dest) override {
        return book_.ExtractPage(path, dest);
    }

private:
    book::TBook& book_;
};

} // namespace server
