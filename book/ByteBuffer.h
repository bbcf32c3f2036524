#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/mman.h>

namespace book {

// Asks for huge pages under a large buffer that is about to be filled, so
// that random reads across it (the page lookup of a large book) miss the
// TLB less. Only whole 2 MiB pages inside buffers of 16 MiB or more are
// affected: below that, clearing huge pages costs more than it saves.
inline void AdviseHugePages(void* data, size_t size) {
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (size < (size_t{16} << 20))
        return;
    const auto address = reinterpret_cast<uintptr_t>(data);
    const auto begin = (address + kHuge - 1) & ~(kHuge - 1);
    const auto end = (address + size) & ~(kHuge - 1);
    if (end > begin)
        (void)::madvise(static_cast<char*>(data) + (begin - address), end - begin, MADV_HUGEPAGE);
}

// A byte buffer whose growth leaves the new bytes unset, since a read or an
// inflation fills them at once; std::string would clear them first, which
// costs as much as filling them for a large page.
class TByteBuffer {
public:
    TByteBuffer() = default;
    explicit TByteBuffer(std::string_view bytes) { append(bytes); }

    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return capacity_; }
    std::string_view view() const { return {bytes_.get(), size_}; }

    void clear() { size_ = 0; }
    // Keeps the first min(n, size) bytes; bytes past them are unset.
    void resize(size_t n) {
        if (n > capacity_)
            grow(n > 2 * capacity_ ? n : 2 * capacity_);
        size_ = n;
    }
    void reserve(size_t n) {
        if (n > capacity_)
            grow(n);
    }
    void append(std::string_view bytes) {
        const size_t at = size_;
        resize(size_ + bytes.size());
        if (!bytes.empty())
            std::memcpy(bytes_.get() + at, bytes.data(), bytes.size());
    }
    void shrink_to_fit() {
        if (capacity_ != size_)
            grow(size_);
    }

private:
    void grow(size_t capacity) {
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ > 0)
            std::memcpy(grown.get(), bytes_.get(), size_ < capacity ? size_ : capacity);
        bytes_ = std::move(grown);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

} // namespace book
