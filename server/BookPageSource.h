#pragma once

#include "book/PageStore.h"
#include "server/PageSource.h"

#include <cstdio>

namespace server {

// The book's page store as the page server's source: lookups in its index,
// pages from its cache of recent pages or inflated now, large ones piece by
// piece. Nothing here is locked: the store serialises what it must itself.
class BookPageSource : public PageSource {
public:
    explicit BookPageSource(book::TPageStore& book) : book_(book) {}

    bool FindPage(std::string_view path, TFoundPage& page) override {
        const std::optional<book::TPageRef> found = book_.Lookup(path);
        if (!found)
            return false;
        page.Entry = found->Entry;
        page.DataOffset = found->DataOffset;
        // The book file's size and time with the entry's place: a book
        // changed on disk gives every page a new validator.
        char entry[16];
        std::snprintf(entry, sizeof entry, "-%x", found->Entry);
        page.Validator = book_.FileIdentity() + entry;
        return true;
    }

    bool ReadPage(TFoundPage& page) override {
        const book::TPageRef ref{static_cast<uint32_t>(page.Entry), page.DataOffset};
        bool tooLarge = false;
        page.Bytes = book_.SharePage(ref, tooLarge, &page.Damage);
        if (!page.Bytes && tooLarge)
            page.Stream = book_.OpenPageStream(ref, &page.Damage);
        return page.Bytes || page.Stream;
    }

    // The book's own (its code-page mark's), else the process's.
    const platform::CodePage& TextCodePage() const override { return book_.NameCodePage(); }

private:
    book::TPageStore& book_;
};

} // namespace server
