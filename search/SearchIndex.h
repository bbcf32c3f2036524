#pragma once

// The full-text index of one book: an SQLite FTS5 table of the text of its
// HTML pages, built on a thread of its own and kept in a file of the book's
// cache folder. The file's name carries the state of the book file (its
// size and modification time, its GUID, the code page of its text and the
// index's own version), so a changed book is indexed again; the files of
// other states are removed when an index is opened. Searches answer from
// what is indexed so far while the index is being built; a build cut off
// (the reader closed) goes on where it stopped the next time.
//
// Bounded for any book: of each page at most PageHtmlBytes of HTML are read
// and PageTextBytes of text kept; over the whole book at most BookTextBytes
// of text are indexed (pages past that are found by their titles only).
// Each of the four threads that read pages holds one page's HTML, a copy,
// its UTF-8 form (at most three times as long) and its text; two batches
// of at most 4 MiB of text (and its compressed form) wait to be written;
// SQLite keeps a page cache of CacheBytes on each of two connections: under
// 130 MiB in all at the defaults. The file holds the text zlib-compressed
// and the FTS5 index over it: about 2.3 times the text indexed for pages of
// random UTF-8, so the cache folder of a hostile book stays under 1.3 GiB
// (a 1 GiB page of one word takes 32 KiB; 10^6 pages of made-up words,
// 610 MiB).

#include "book/Book.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;

namespace search {

struct TIndexLimits {
    size_t PageHtmlBytes = size_t{4} << 20;   // of each page, read
    size_t PageTextBytes = size_t{1} << 20;   // of each page, indexed
    size_t BookTextBytes = size_t{512} << 20; // of the whole book, indexed
    size_t CacheBytes = size_t{8} << 20;      // SQLite's page cache, each connection
};

// How far the build is: Done of Total HTML pages read (skipped ones
// included); Finished once all are; Failed with Error when the index cannot
// be made (its folder cannot be written).
struct TIndexProgress {
    size_t Done = 0;
    size_t Total = 0;
    bool Started = false; // Total is known
    bool Finished = false;
    bool Failed = false;
};

struct TSearchHit {
    uint32_t Entry = 0;  // the page's entry in the directory
    std::string Path;    // the page's path as the book stores it
    std::string Title;   // UTF-8; empty when the page has none
    std::string Snippet; // UTF-8, the words around the best match
    // Byte ranges of Snippet that matched the query, in order.
    std::vector<std::pair<size_t, size_t>> Marks;
    bool TitleMatch = false; // every word of the query is in the title
};

class TSearchIndex {
public:
    // The index of book in folder (made when missing). Nothing is read or
    // built until Start or Find.
    TSearchIndex(const book::TBook& book, std::string folder, const TIndexLimits& limits = {});
    // Stops a build still running; what it indexed is kept.
    ~TSearchIndex();
    TSearchIndex(const TSearchIndex&) = delete;
    TSearchIndex& operator=(const TSearchIndex&) = delete;

    // Starts building on a thread of its own, unless the index is whole or
    // being built. Call from one thread.
    void Start();
    TIndexProgress Progress() const;
    // Why the index could not be made; empty unless Progress().Failed.
    std::string Error() const;
    // The pages that were skipped (damaged) or cut, one line each, in the
    // order met (the first 100).
    std::vector<std::string> Warnings() const;
    // The file the index is kept in.
    const std::string& File() const { return file_; }

    // The pages that hold what was typed (see BuildMatchQuery), best first:
    // pages with every word in the title, then by BM25 (title words count
    // four times). At most limit pages. When more than 5 000 pages hold the
    // words, the best of the first 5 000 of them in book order are given. When more than 5 000 pages hold the
    // words, the best of the first 5 000 of them in book order are given. Safe from any one thread at a time
    // while the build runs; empty while nothing is indexed yet.
    std::vector<TSearchHit> Find(std::string_view typed, size_t limit = 50);
    // Waits for the build to end (tests and benchmarks).
    void Wait();

private:
    // One page read and parsed, ready to be written.
    struct TPrepared {
        uint32_t Entry = 0;
        std::string Name; // its path in UTF-8, for warnings
        std::string Title, Body, Packed;
        std::string Warning;
        bool Skipped = false;
    };
    void Build();
    bool BuildInto(sqlite3* db);
    // The pages of entries from from on, read and parsed by a few threads:
    // a batch of at most kBatchPages pages and kBatchTextBytes of text.
    std::vector<TPrepared> Prepare(const std::vector<uint32_t>& entries, size_t from);
    void Warn(std::string line);
    void Fail(std::string why);
    sqlite3* Reader();

    const book::TBook& book_;
    const TIndexLimits limits_;
    std::string folder_;
    std::string file_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> done_{0};
    std::atomic<size_t> total_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> failed_{false};
    mutable std::mutex mutex_; // guards error_ and warnings_
    std::string error_;
    std::vector<std::string> warnings_;
    sqlite3* reader_ = nullptr; // Find's connection, opened on first use
};

} // namespace search
