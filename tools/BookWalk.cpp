/*
 * Bounds the work of walking a book: a budget for inflated bytes, a list of the page streams that
 * several entries share, and buffered output.
 */
#include "tools/BookWalk.h"

#include "platform/Translation.h"

#include <algorithm>
#include <cstdio>

namespace tools {

// A negative size counts as 0 and gets the floor. A 1 MiB book may inflate to 100 MiB; a 200 MiB
// book would reach about 19.5 GiB and is held at 16 GiB.
TInflateBudget::TInflateBudget(int64_t fileSize)
    : limit_(std::clamp(kRatio * static_cast<uint64_t>(std::max<int64_t>(fileSize, 0)), kFloor, kCeiling)) {}

// Adds before comparing, so the refused bytes count too and Exceeded stays true. Reaching the
// limit exactly is still allowed.
bool TInflateBudget::Spend(uint64_t bytes) {
    spent_ += bytes;
    return spent_ <= limit_;
}

std::string TInflateBudget::Refusal() const {
    return platform::Format(platform::Tr("its pages inflate to more than %s bytes (%s)"), limit_, Rule());
}

// Repeats kRatio, kFloor and kCeiling in words; a change to one of them needs a change here.
const char* TInflateBudget::Rule() {
    return platform::Tr("100 times the book file's size, at least 64 MiB, at most 16 GiB");
}

TSharedStreams::TSharedStreams(const book::TPageStore& pages) {
    std::vector<int32_t> all;
    all.reserve(pages.PageCount());
    (void)pages.ForEachEntry([&](size_t, const book::TPageRef& ref, std::string_view) {
        all.push_back(ref.DataOffset);
        return true;
    });
    // A packed book stores its streams in directory order: sorted already.
    if (!std::is_sorted(all.begin(), all.end()))
        std::sort(all.begin(), all.end());
    // Each offset that comes more than once, once, at the front.
    size_t kept = 0;
    // Walks runs of equal offsets: 10 10 20 30 30 30 leaves 10 30. Writing in place is possible
    // because kept never passes i.
    for (size_t i = 0; i < all.size();) {
        size_t j = i + 1;
        while (j < all.size() && all[j] == all[i])
            ++j;
        if (j - i > 1)
            all[kept++] = all[i];
        i = j;
    }
    all.resize(kept);
    // Copies just the shared offsets, so the large list is freed on return.
    offsets_.assign(all.begin(), all.end());
}

// The index is stable for the life of the object, so callers can use it to number per-stream
// results.
int64_t TSharedStreams::Find(int32_t dataOffset) const {
    const auto at = std::lower_bound(offsets_.begin(), offsets_.end(), dataOffset);
    return at != offsets_.end() && *at == dataOffset ? at - offsets_.begin() : -1;
}

void TOutput::Flush() {
    if (!buffer_.empty())
        (void)std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    buffer_.clear();
}

} // namespace tools
