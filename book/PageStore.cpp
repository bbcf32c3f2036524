#include "book/PageStore.h"

#include "book/Adler32.h"
#include "book/Inflate.h"

#include <algorithm>
#include <climits>
#include <zlib.h>

namespace book {
namespace {

// Compressed bytes read from the file at a time by a page stream.
constexpr size_t kStreamInput = size_t{64} * 1024;

} // namespace

TSharedPage TPageCache::Find(uint64_t key) {
    std::lock_guard lock(mutex_);
    auto found = byKey_.find(key);
    if (found == byKey_.end())
        return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return found->second->second;
}

void TPageCache::Insert(uint64_t key, TSharedPage page) {
    const size_t size = page->size();
    if (size > capacity_)
        return;
    std::lock_guard lock(mutex_);
    if (auto found = byKey_.find(key); found != byKey_.end()) {
        bytes_ -= found->second->second->size();
        order_.erase(found->second);
        byKey_.erase(found);
    }
    // Answers still sending an evicted page keep their own reference to it.
    while (!order_.empty() && bytes_ + size > capacity_) {
        bytes_ -= order_.back().second->size();
        byKey_.erase(order_.back().first);
        order_.pop_back();
    }
    order_.emplace_front(key, std::move(page));
    byKey_.emplace(key, order_.begin());
    bytes_ += size;
}

size_t TPageCache::Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::optional<uint64_t> TPageSizes::Find(uint64_t key) const {
    std::lock_guard lock(mutex_);
    const auto found = sizes_.find(key);
    if (found == sizes_.end())
        return std::nullopt;
    return found->second;
}

void TPageSizes::Insert(uint64_t key, uint64_t size) {
    std::lock_guard lock(mutex_);
    if (sizes_.size() >= kCapacity)
        sizes_.clear();
    sizes_[key] = size;
}

TPageStream::TPageStream(const TFileStream& file, int64_t start, uint32_t length)
    : file_(file), next_(start), end_(start + length), z_(new z_stream{}) {
    if (inflateInit2(z_, -15) != Z_OK) {
        delete z_;
        z_ = nullptr;
    }
}

TPageStream::~TPageStream() {
    if (z_ != nullptr) {
        inflateEnd(z_);
        delete z_;
    }
}

int64_t TPageStream::Fail(const char* why, std::string* error) {
    failed_ = true;
    if (error != nullptr)
        *error = why;
    return -1;
}

bool TPageStream::Refill() {
    if (next_ >= end_)
        return false;
    if (!input_)
        input_ = std::make_unique_for_overwrite<char[]>(kStreamInput);
    const auto n = static_cast<size_t>(std::min<int64_t>(kStreamInput, end_ - next_));
    if (!file_.ReadAt(next_, input_.get(), n)) {
        end_ = next_; // the file ended or failed under us
        return false;
    }
    next_ += static_cast<int64_t>(n);
    z_->next_in = reinterpret_cast<Bytef*>(input_.get());
    z_->avail_in = static_cast<uInt>(n);
    return true;
}

bool TPageStream::FinishData(std::string* error) {
    while (!finished_) {
        unsigned char extra = 0;
        z_->next_out = &extra;
        z_->avail_out = 1;
        if (z_->avail_in == 0 && !Refill())
            return Fail("compressed data cut short", error) >= 0;
        const int ret = inflate(z_, Z_NO_FLUSH);
        if (z_->avail_out == 0)
            return Fail("page longer than its known size", error) >= 0;
        if (ret == Z_STREAM_END)
            finished_ = true;
        else if (ret != Z_OK && !(ret == Z_BUF_ERROR && z_->avail_in == 0))
            return Fail(z_->msg != nullptr ? z_->msg : "damaged compressed data", error) >= 0;
    }
    return true;
}

int64_t TPageStream::Read(char* out, size_t n, std::string* error) {
    if (failed_)
        return Fail("page stream failed before", error);
    if (z_ == nullptr)
        return Fail("out of memory", error);
    if (!started_) {
        // The two header bytes, checked as the whole-page inflater does.
        unsigned char header[2];
        for (unsigned char& byte : header) {
            if (z_->avail_in == 0 && !Refill())
                return Fail("compressed data cut short", error);
            byte = *z_->next_in++;
            --z_->avail_in;
        }
        if ((header[0] & 0x0F) != 8 || (header[0] >> 4) > 7 || ((header[0] << 8) | header[1]) % 31 != 0)
            return Fail("incorrect header check", error);
        if ((header[1] & 0x20) != 0)
            return Fail("stream needs a preset dictionary", error);
        started_ = true;
    }
    size_t produced = 0;
    if (expected_)
        n = static_cast<size_t>(std::min<uint64_t>(n, *expected_ - std::min(delivered_, *expected_)));
    if (!finished_ && n > 0) {
        z_->next_out = reinterpret_cast<Bytef*>(out);
        z_->avail_out = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
        const uInt room = z_->avail_out;
        while (z_->avail_out == room) {
            if (z_->avail_in == 0 && !Refill())
                return Fail("compressed data cut short", error);
            const int ret = inflate(z_, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                finished_ = true;
                break;
            }
            if (ret == Z_BUF_ERROR && z_->avail_in == 0)
                continue;
            if (ret != Z_OK)
                return Fail(z_->msg != nullptr ? z_->msg : "damaged compressed data", error);
        }
        produced = room - z_->avail_out;
        adler_ = Adler32(adler_, reinterpret_cast<const unsigned char*>(out), produced);
        delivered_ += produced;
        if (delivered_ > kMaxPageBytes)
            return Fail("inflated item too large", error);
    }
    if (expected_ && delivered_ == *expected_ && !FinishData(error))
        return -1;
    if (finished_) {
        // The big-endian Adler-32 of the page follows the deflate data.
        while (trailerHave_ < 4) {
            if (z_->avail_in == 0 && !Refill())
                return Fail("compressed data cut short", error);
            trailer_[trailerHave_++] = *z_->next_in++;
            --z_->avail_in;
        }
        const uint32_t stored = uint32_t{trailer_[0]} << 24 | uint32_t{trailer_[1]} << 16 |
                                uint32_t{trailer_[2]} << 8 | trailer_[3];
        if (stored != adler_)
            return Fail("incorrect data check", error);
        if (expected_ && delivered_ != *expected_)
            return Fail("page shorter than its known size", error);
    }
    return static_cast<int64_t>(produced);
}

} // namespace book
