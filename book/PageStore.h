#pragma once

#include "book/ByteBuffer.h"
#include "book/Streamer.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct z_stream_s;

namespace book {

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

} // namespace book
