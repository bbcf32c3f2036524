#pragma once

// What folioquay-inspect may spend on one book: a budget of inflated bytes,
// and the page streams that several directory entries share, so that each
// is inflated once.

#include "book/PageStore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// The bytes the tools inflate of one book in all: 100 times the book file's
// size, at least 64 MiB, at most 16 GiB. A book whose pages inflate to more
// is a bomb: it is reported as such and not read further.
class TInflateBudget {
public:
    static constexpr uint64_t kRatio = 100;
    static constexpr uint64_t kFloor = uint64_t{64} << 20;
    static constexpr uint64_t kCeiling = uint64_t{16} << 30;

    explicit TInflateBudget(int64_t fileSize);
    uint64_t Limit() const { return limit_; }
    // Counts bytes inflated; false once more than the limit came out.
    bool Spend(uint64_t bytes);
    bool Exceeded() const { return spent_ > limit_; }
    // What a book over the budget is told: "its pages inflate to more than ...".
    std::string Refusal() const;
    // The rule, for --help.
    static const char* Rule();

private:
    uint64_t limit_;
    uint64_t spent_ = 0;
};

// The page streams that more than one directory entry points to, found by
// one walk of the directory: four bytes an entry while it is made, four a
// shared stream after.
class TSharedStreams {
public:
    explicit TSharedStreams(const book::TPageStore& pages);
    // The stream's place among the shared ones, or -1 when only one entry
    // points to it.
    int64_t Find(int32_t dataOffset) const;
    size_t Count() const { return offsets_.size(); }

private:
    std::vector<int32_t> offsets_; // sorted
};

// Standard output in large writes: a tool may write a line for each of
// many millions of entries.
class TOutput {
public:
    TOutput() { buffer_.reserve(kFlushAt + 4096); }
    ~TOutput() { Flush(); }
    TOutput(const TOutput&) = delete;
    TOutput& operator=(const TOutput&) = delete;

    TOutput& operator<<(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= kFlushAt)
            Flush();
        return *this;
    }
    TOutput& operator<<(uint64_t n) { return *this << std::string_view(std::to_string(n)); }
    void Flush();

private:
    static constexpr size_t kFlushAt = size_t{64} << 10;
    std::string buffer_;
};

} // namespace tools
