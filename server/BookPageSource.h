#pragma once

#include "book/PageStore.h"
#include "server/PageSource.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>

namespace server {

// The book's page store as the page server's source: lookups in its index,
// pages from its cache of recent pages or inflated now, large ones piece by
// piece. Nothing here is locked: the store serialises what it must itself.
class BookPageSource : public PageSource {
public:
    explicit BookPageSource(book::TPageStore& book) : book_(book), serial_(NextSerial()) {}

    bool FindPage(std::string_view path, TFoundPage& page) override {
        // Each thread keeps the names it found lately: a page asked for
        // again costs no directory read. The book does not change while it
        // is served; the cache belongs to one source (a serial, never an
        // address another source could reuse).
        struct Recent {
            uint64_t Source = 0;
            std::unordered_map<std::string, book::TPageRef> Found;
        };
        thread_local Recent recent;
        if (recent.Source != serial_ || recent.Found.size() >= kRecentNames) {
            recent.Found.clear();
            recent.Source = serial_;
        }
        thread_local std::string key;
        key.assign(path);
        std::optional<book::TPageRef> found;
        if (const auto at = recent.Found.find(key); at != recent.Found.end()) {
            found = at->second;
        } else {
            found = book_.Lookup(path);
            if (found)
                recent.Found.emplace(key, *found);
        }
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
    static constexpr size_t kRecentNames = 1024; // names a thread keeps, at most
    static uint64_t NextSerial() {
        static std::atomic<uint64_t> next{1};
        return next++;
    }

    book::TPageStore& book_;
    const uint64_t serial_;
};

} // namespace server
