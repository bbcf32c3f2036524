#pragma once

#include "book/ByteBuffer.h"
#include "book/Streamer.h"
#include "platform/CodePage.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

struct z_stream_s;

namespace book {

// Where one entry of the page directory stands: what the page store needs
// to read its page.
struct TPageRef {
    uint32_t Entry = 0;     // the entry's place in the directory; names it in this book file
    int32_t DataOffset = 0; // its page stream, from the container's header
};

// The one case folding of the page lookup: path with letter case folded
// the way the lookup ignores it in the code page cp, into folded (replacing
// its content). Two paths name the same page when their folded forms are
// equal.
void FoldPagePath(const platform::CodePage& cp, std::string_view path, std::string& folded);

// An inflated page shared read-only between the answers that send it.
using TSharedPage = std::shared_ptr<const TByteBuffer>;

// Pages up to this size are inflated whole and may be kept; larger ones are
// inflated piece by piece while they are sent (TPageStream).
inline constexpr size_t kMaxWholePage = size_t{1} << 20;
// What the cache of inflated pages holds at most, in all.
inline constexpr size_t kPageCacheBytes = size_t{64} << 20;

// The most recently used inflated pages, by entry. Its lock guards only the
// cache's own list and map; no inflation or file read happens under it.
class TPageCache {
public:
    explicit TPageCache(size_t capacity = kPageCacheBytes) : capacity_(capacity) {}

    TSharedPage Find(uint64_t key);
    // Keeps the page (the least recently used ones go to make room); a page
    // larger than the whole cache is not kept.
    void Insert(uint64_t key, TSharedPage page);
    size_t Bytes() const;

private:
    using Order = std::list<std::pair<uint64_t, TSharedPage>>;
    const size_t capacity_;
    mutable std::mutex mutex_; // guards order_, byKey_ and bytes_
    Order order_;              // most recent first
    std::unordered_map<uint64_t, Order::iterator> byKey_;
    size_t bytes_ = 0;
};

// The inflated sizes of large pages, by entry, found by a first pass that
// inflates each once without keeping it. Bounded: when full it starts over.
class TPageSizes {
public:
    static constexpr size_t kCapacity = 4096;
    std::optional<uint64_t> Find(uint64_t key) const;
    void Insert(uint64_t key, uint64_t size);

private:
    mutable std::mutex mutex_; // guards sizes_
    std::unordered_map<uint64_t, uint64_t> sizes_;
};

// One page stream inflated a piece at a time, reading the book file in
// small blocks: what a large page costs while it is sent is this object's
// buffers, whatever the page's size. The Adler-32 check comes at the end,
// so a damaged page shows as a read error after part of it went out.
class TPageStream {
public:
    // The zlib stream of length bytes at offset start of the file.
    TPageStream(const TFileStream& file, int64_t start, uint32_t length);
    ~TPageStream();
    TPageStream(const TPageStream&) = delete;
    TPageStream& operator=(const TPageStream&) = delete;

    // Up to n bytes of the page into out: their count, 0 at the end of a
    // good page, -1 on a fault (error set).
    int64_t Read(char* out, size_t n, std::string* error = nullptr);
    uint64_t Delivered() const { return delivered_; }
    // The page's size as a first pass found it: the stream then gives no
    // byte beyond it, checks the end of its data with the last of them
    // and fails when the page ends sooner, so bytes changed since the
    // pass never pass as the page.
    void Expect(uint64_t size) { expected_ = size; }
    std::optional<uint64_t> Expected() const { return expected_; }

private:
    int64_t Fail(const char* why, std::string* error);
    bool Refill();
    // Drives the inflater to the end of the deflate data, which must give
    // no further byte.
    bool FinishData(std::string* error);

    const TFileStream& file_;
    int64_t next_; // file offset of the next unread compressed byte
    int64_t end_;  // end of the compressed stream
    z_stream_s* z_ = nullptr;
    std::unique_ptr<char[]> input_;
    bool started_ = false;  // the zlib header was checked
    bool finished_ = false; // the deflate data ended
    bool failed_ = false;
    uint32_t adler_ = 1;
    uint64_t delivered_ = 0;
    std::optional<uint64_t> expected_;
    unsigned char trailer_[4] = {};
    size_t trailerHave_ = 0;
};

// The book file and its pages: the page directory (which stays in the file),
// the index of its paths, the cache of recent pages. Once the directory is
// opened, every call is safe from any number of threads at once: reads are
// positional, each thread inflates with its own inflater and scratch, and
// the index and the tools' entry list are each made once (std::call_once)
// and then only read; while a large book's index is made on its thread,
// lookups walk the directory rather than wait. The only locks are the
// cache's and the large-page sizes' own: each guards its table alone, and
// no file read or inflation happens under either.
class TPageStore {
public:
    // Opens the book file read-only. Throws std::system_error with the
    // system's reason when it cannot be opened.
    explicit TPageStore(const std::string& path);
    // Stops an index build still running.
    ~TPageStore();
    TPageStore(const TPageStore&) = delete;
    TPageStore& operator=(const TPageStore&) = delete;

    const TFileStream& File() const { return *file_; }
    // What identifies the bytes of this book file: its size and modification
    // time when it was opened. With an entry it makes a page's validator.
    const std::string& FileIdentity() const { return fileIdentity_; }

    // Takes the directory at file offset start (entry count, entries, start
    // page), checking every entry; page streams count from headerOffset, and
    // paths are written in names (null: the process's code page). Sets
    // startPage to the stored one, else the first entry's path. False when
    // the directory is damaged or runs past the file, with the fault said
    // in fault and its file offset in faultAt. Called once, before any
    // other call and any other thread.
    bool OpenDirectory(int32_t headerOffset, int64_t start, const platform::CodePage* names,
                       std::string& startPage, std::string& fault, int64_t& faultAt);
    // The container's header offset, from its trailer.
    int32_t HeaderOffset() const { return headerOffset_; }
    // The code page the paths are written in, for the lookup's folding.
    const platform::CodePage& NameCodePage() const;

    // Starts building the page index of a large book on a thread of its
    // own; until it is made, lookups walk the directory in the file rather
    // than wait for it. A small book's index is made at the first lookup.
    // Call once, from the thread that opened the book.
    void PrepareIndex();
    // The first entry whose path equals path, letter case ignored.
    std::optional<TPageRef> Lookup(std::string_view path) const;
    // The same answer found by walking the directory in the file, entry by
    // entry in stored order, without the index.
    std::optional<TPageRef> ScanDirectory(std::string_view path) const;
    // The same as the entry's number in stored order; -1 when there is none.
    int64_t FindEntry(std::string_view path) const;
    // The page directory in stored order, duplicates kept.
    std::string EntryPath(size_t index) const;
    size_t PageCount() const { return entryCount_; }

    // Writes the page's inflated bytes into dest (which the caller gives
    // empty) and returns true; false when there is no such page or it is
    // damaged.
    bool ExtractPage(std::string_view path, TByteBuffer& dest);
    bool ExtractPage(std::string_view path, std::string& dest);
    // Inflates the page of one directory entry.
    bool ExtractEntry(size_t index, TByteBuffer& dest, std::string* error = nullptr);
    bool ExtractEntry(size_t index, std::string& dest, std::string* error = nullptr);
    bool ExtractRef(const TPageRef& page, TByteBuffer& dest, std::string* error = nullptr);
    // The page inflated whole and shared read-only, from the cache of
    // recent pages or inflated now and kept there. Null with tooLarge set
    // for a page over kMaxWholePage (send it through OpenPageStream), null
    // with error set for a damaged one.
    TSharedPage SharePage(const TPageRef& page, bool& tooLarge, std::string* error = nullptr);
    // The page inflated piece by piece, its size known (a first pass finds
    // it, once per entry); null with error set when its stream lies outside
    // the file or is damaged.
    std::unique_ptr<TPageStream> OpenPageStream(const TPageRef& page, std::string* error = nullptr);
    const TPageCache& PageCache() const { return cache_; }

    // Walks the directory in stored order, reading it in large blocks:
    // fn(number, page, path) for each entry until fn returns false. False
    // when the walk stopped short because the file changed under it (said
    // in the log).
    bool ForEachEntry(const std::function<bool(size_t, const TPageRef&, std::string_view)>& fn) const;

    // What the check of every page found.
    struct TCheckResult {
        uint64_t Inflated = 0;   // bytes inflated, each page stream once
        bool OverBudget = false; // stopped: the streams inflate to more than the budget
        size_t Damaged = 0;      // entries whose page is damaged
    };
    using TDamageFn = std::function<void(size_t entry, std::string_view path, std::string_view reason)>;
    // Every page stream inflated and checked once, however many entries
    // share it, reading the file in large blocks in the order the streams
    // are stored; it stops once more than budget bytes came out. Then
    // damaged(entry, path, reason) for each damaged entry in directory
    // order. Holds eight bytes an entry while it runs, and one page.
    TCheckResult CheckPages(uint64_t budget, const TDamageFn& damaged);

private:
    void BuildIndex() const;
    void EnsureIndex() const;
    const std::vector<uint32_t>& EntryOffsets() const;
    // Reads the entry at directory place `entry`: its path (when asked for)
    // and its page's offset; false when it cannot be read.
    bool ReadEntry(uint32_t entry, std::string* path, int32_t* dataOffset, size_t expectedLength = 0) const;

    std::unique_ptr<TFileStream> file_;
    std::string fileIdentity_;
    int32_t headerOffset_ = 0;
    const platform::CodePage* names_ = nullptr;
    // The directory stays in the file; what is kept of it is where it is,
    // how long, and how many entries it holds.
    int64_t directoryStart_ = 0;  // file offset of the entry count
    uint64_t directoryBytes_ = 0; // the count and the entries
    size_t entryCount_ = 0;
    // An open-addressed hash of the folded paths to the directory place of
    // the first entry of each name: eight bytes a slot, no path kept in
    // memory (a match is confirmed against the file). Built on first use,
    // or ahead of it by a thread of its own (PrepareIndex). Written once,
    // inside indexOnce_, then only read: indexReady_ (set with release
    // order once index_ is whole) tells a lookup it may read it without
    // waiting; indexAhead_ that the thread is building it, so a lookup
    // walks the directory instead.
    struct TIndexSlot {
        uint32_t Tag = 0;   // the upper half of the folded path's hash
        uint32_t Entry = 0; // the entry's directory place; 0 marks a free slot
    };
    mutable std::once_flag indexOnce_;
    mutable std::vector<TIndexSlot> index_;
    mutable std::atomic<bool> indexReady_{false};
    std::atomic<bool> indexAhead_{false};
    // Directory places by entry number, for the tools; built on first use.
    mutable std::once_flag offsetsOnce_;
    mutable std::vector<uint32_t> entryOffsets_;
    TPageCache cache_;
    TPageSizes pageSizes_; // of the large pages sent so far
    std::thread indexThread_;
    struct TIndexAbandoned {};
    std::atomic<bool> closing_{false};
};

} // namespace book
