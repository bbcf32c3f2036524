#include "book/PageStore.h"

#include "book/Adler32.h"
#include "book/Inflate.h"
#include "book/LittleEndian.h"
#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <glib.h>
#include <random>
#include <system_error>
#include <thread>
#include <type_traits>
#include <zlib.h>

namespace book {
namespace {

// Compressed bytes read from the file at a time by a page stream.
constexpr size_t kStreamInput = size_t{64} * 1024;

// The fewest bytes a directory entry can take, so that a count can be
// checked against the bytes left before anything is allocated.
constexpr int64_t kMinEntry = 4 + 4;

// The lookup's hash of a folded path. Seeded once per process, so a book
// cannot be made of names that all fall on one slot.
uint64_t HashFolded(std::string_view folded) {
    static const uint64_t seed = [] {
        std::random_device device;
        return (uint64_t{device()} << 32) ^ device();
    }();
    const auto* p = reinterpret_cast<const unsigned char*>(folded.data());
    size_t n = folded.size();
    uint64_t h = seed ^ (n * 0x9E3779B97F4A7C15ULL);
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 29;
    h *= 0xFF51AFD7ED558CCDULL;
    return h ^ (h >> 32);
}

// Directory bytes read at a time when the directory is walked; what the walk
// holds in memory, whatever the book's size.
constexpr size_t kDirectoryBlock = size_t{4} << 20;
// The same for a lookup that walks it while the index is being built.
constexpr size_t kScanBlock = size_t{256} << 10;
// Page stream bytes read at a time when every page is checked.
constexpr size_t kCheckBlock = size_t{16} << 20;
// The check of every page takes a thread for about this many bytes of
// page streams, up to eight.
constexpr int64_t kThreadBytes = int64_t{4} << 20;
// A book with this many entries has its index built by a thread of its own
// when PrepareIndex asks; a smaller one builds it at the first lookup.
constexpr size_t kIndexThreadEntries = 65536;

// A window over the directory in the file: the bytes at a directory place,
// read a large block at a time as a walk moves on.
class DirectoryWindow {
public:
    DirectoryWindow(const TFileStream& file, int64_t start, uint64_t limit, size_t block = kDirectoryBlock)
        : file_(file), start_(start), limit_(limit), block_(block) {}

    // The len bytes at directory place pos, or null when they run past the
    // limit or cannot be read (Fault says which).
    const char* At(uint64_t pos, size_t len) {
        if (pos >= have_ && pos + len <= have_ + buffer_.size())
            return buffer_.data() + (pos - have_);
        readError_ = 0;
        if (pos > limit_ || len > limit_ - pos)
            return nullptr;
        const auto want = static_cast<size_t>(std::min<uint64_t>(std::max(len, block_), limit_ - pos));
        buffer_.resize(want);
        errno = 0;
        if (!file_.ReadAt(start_ + static_cast<int64_t>(pos), buffer_.data(), want)) {
            // No errno: the file ended before the size it had when opened.
            readError_ = errno != 0 ? errno : kShorter;
            buffer_.clear();
            return nullptr;
        }
        have_ = pos;
        return buffer_.data();
    }

    // How many bytes from directory place pos (which At gave) the block
    // holds.
    uint64_t HeldFrom(uint64_t pos) const { return have_ + buffer_.size() - pos; }

    // Why the last At that gave null did: past the end, or the system's
    // reason the file could not be read.
    std::string Fault() const {
        if (readError_ == kShorter)
            return "runs past the end of the file, which is shorter than when it was opened";
        return readError_ == 0 ? std::string("runs past the end")
                               : std::string("cannot be read: ") + std::strerror(readError_);
    }

private:
    const TFileStream& file_;
    int64_t start_;
    uint64_t limit_;
    size_t block_;
    TByteBuffer buffer_;
    uint64_t have_ = 0;
    static constexpr int kShorter = -1; // a read error without errno: the file shrank
    int readError_ = 0;
};

// A walk of the directory, checked when the book was opened, that stops
// short: the file changed under the reader, and what lies past the fault
// is not found.
void WarnDirectoryCut(const TFileStream& file, const char* walk, const std::string& fault) {
    g_warning("%s: %s stops short: %s", file.Path().c_str(), walk, fault.c_str());
}

// Walks `entries` entries from directory place 4, calling
// fn(place, path, dataOffset) for each; fn may return false to stop the
// walk there. Returns the place after the last entry walked, or nothing
// when an entry is damaged or runs past the limit. A fault is described in
// `fault` (when given), with its directory place in `place`.
template <typename Fn>
std::optional<uint64_t> WalkDirectory(DirectoryWindow& window, size_t entries, Fn&& fn,
                                      std::string* fault = nullptr, uint64_t* place = nullptr) {
    uint64_t at = 4;
    auto fail = [&](size_t i, const std::string& why) -> std::optional<uint64_t> {
        if (fault != nullptr)
            *fault =
                "directory entry " + std::to_string(i + 1) + " of " + std::to_string(entries) + " " + why;
        if (place != nullptr)
            *place = at;
        return std::nullopt;
    };
    size_t i = 0;
    while (i < entries) {
        // One entry through the window, which reads the next block when
        // this one ends...
        const char* head = window.At(at, 4);
        if (head == nullptr)
            return fail(i, window.Fault());
        int32_t n = LoadLeInt32(head);
        if (n < 0)
            return fail(i, "has a negative path length");
        const char* entry = window.At(at, static_cast<size_t>(n) + 8);
        if (entry == nullptr)
            return fail(i, window.Fault());
        // ...then the ones after it that the block holds whole, straight
        // from its bytes: the walk is one long chain of dependent reads.
        uint64_t room = window.HeldFrom(at);
        for (;;) {
            const std::string_view path(entry + 4, static_cast<size_t>(n));
            const int32_t dataOffset = LoadLeInt32(entry + 4 + n);
            if constexpr (std::is_void_v<decltype(fn(at, path, dataOffset))>) {
                fn(at, path, dataOffset);
            } else if (!fn(at, path, dataOffset)) {
                return at + static_cast<uint64_t>(n) + 8;
            }
            const uint64_t size = static_cast<uint64_t>(n) + 8;
            at += size;
            entry += size;
            room -= size;
            if (++i == entries || room < 4)
                break;
            n = LoadLeInt32(entry);
            if (n < 0 || static_cast<uint64_t>(n) + 8 > room)
                break; // said, or read on, by the window above
        }
    }
    return at;
}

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

void FoldPagePath(const platform::CodePage& cp, std::string_view path, std::string& folded) {
    if (!cp.SingleByte()) {
        folded = cp.Folded(path);
        return;
    }
    const auto& fold = cp.FoldTable();
    folded.resize(path.size());
    for (size_t i = 0; i < path.size(); ++i)
        folded[i] = static_cast<char>(fold[static_cast<unsigned char>(path[i])]);
}

TPageStore::TPageStore(const std::string& path) : file_(std::make_unique<TFileStream>(path)) {
    char identity[64];
    std::snprintf(identity, sizeof identity, "%llx-%llx", static_cast<unsigned long long>(file_->Size()),
                  static_cast<unsigned long long>(file_->Modified()));
    fileIdentity_ = identity;
}

TPageStore::~TPageStore() {
    // A book closed while its index is still being built stops the build.
    closing_ = true;
    if (indexThread_.joinable())
        indexThread_.join();
}

const platform::CodePage& TPageStore::NameCodePage() const {
    return names_ != nullptr ? *names_ : platform::CodePage::Current();
}

void TPageStore::PrepareIndex() {
    // The reader's first page is asked for long after this (the window and
    // the web view start first): a large book's index is made meanwhile, so
    // the first page does not wait for it.
    if (entryCount_ < kIndexThreadEntries || indexThread_.joinable())
        return;
    indexAhead_ = true;
    try {
        indexThread_ = std::thread([this] {
            try {
                EnsureIndex();
            } catch (const TIndexAbandoned&) {
                // The book is closing: nobody looks a page up any more.
            } catch (...) {
                // Out of memory: a later lookup (if any) builds it again.
                g_debug("the page index is left to the first lookup: %s", platform::CaughtText());
            }
            indexAhead_ = false;
        });
    } catch (const std::system_error& e) {
        // No thread to be had: the first lookup builds it.
        indexAhead_ = false;
        g_debug("no thread for the page index, left to the first lookup: %s", e.what());
    }
}

// Reads the directory (entry count, entries, start page) in large blocks and
// checks every entry; nothing of it is kept but where it is and its size.
bool TPageStore::OpenDirectory(int32_t headerOffset, int64_t start, const platform::CodePage* names,
                               std::string& startPage, std::string& fault, int64_t& faultAt) {
    headerOffset_ = headerOffset;
    names_ = names;
    auto failed = [&](uint64_t place, std::string why) {
        faultAt = start + static_cast<int64_t>(place);
        fault = std::move(why);
        entryCount_ = 0;
        return false;
    };
    const int64_t available = file_->Size() - start;
    DirectoryWindow window(*file_, start, static_cast<uint64_t>(std::max<int64_t>(available, 0)));
    const char* c = window.At(0, 4);
    if (c == nullptr)
        return failed(0, "directory entry count " + window.Fault());
    const int32_t count = LoadLeInt32(c);
    if (count > 0 && count > available / kMinEntry)
        return failed(0,
                      "directory entry count " + std::to_string(count) + " is more than the file can hold");
    const size_t entries = count > 0 ? static_cast<size_t>(count) : 0;
    std::string why;
    uint64_t place = 0;
    const std::optional<uint64_t> end = WalkDirectory(
        window, entries, [](uint64_t, std::string_view, int32_t) {}, &why, &place);
    if (!end)
        return failed(place, why);
    // Directory places are kept in 32 bits.
    if (*end > UINT32_MAX)
        return failed(*end, "directory larger than 4 GiB");
    const char* head = window.At(*end, 4);
    if (head == nullptr)
        return failed(*end, "start page " + window.Fault());
    const int32_t n = LoadLeInt32(head);
    if (n < 0)
        return failed(*end, "start page has a negative length");
    const char* stored = window.At(*end + 4, static_cast<size_t>(n));
    if (stored == nullptr)
        return failed(*end, "start page " + window.Fault());
    startPage.assign(stored, static_cast<size_t>(n));
    directoryStart_ = start;
    directoryBytes_ = *end;
    entryCount_ = entries;
    if (startPage.empty() && entries > 0) {
        // The first entry's path, read again: it was seen long ago.
        std::string path;
        if (!ReadEntry(4, &path, nullptr))
            return failed(4, "directory entry 1 cannot be read again");
        startPage = std::move(path);
    }
    return true;
}

bool TPageStore::ReadEntry(uint32_t entry, std::string* path, int32_t* dataOffset,
                           size_t expectedLength) const {
    if (entry < 4 || entry >= directoryBytes_)
        return false;
    // One read takes the length, a path of the expected length and the
    // offset; a path of another length takes a second read.
    thread_local std::string bytes;
    const int64_t at = directoryStart_ + entry;
    const int64_t left = directoryStart_ + static_cast<int64_t>(directoryBytes_) - at;
    bytes.resize(static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(expectedLength) + 8)));
    if (bytes.size() < 8 || !file_->ReadAt(at, bytes.data(), bytes.size()))
        return false;
    const int32_t n = LoadLeInt32(bytes.data());
    if (n < 0 || static_cast<int64_t>(n) + 8 > left)
        return false;
    if (static_cast<size_t>(n) + 8 > bytes.size()) {
        bytes.resize(static_cast<size_t>(n) + 8);
        if (!file_->ReadAt(at, bytes.data(), bytes.size()))
            return false;
    }
    if (path != nullptr)
        path->assign(bytes.data() + 4, static_cast<size_t>(n));
    if (dataOffset != nullptr)
        *dataOffset = LoadLeInt32(bytes.data() + 4 + n);
    return true;
}

void TPageStore::EnsureIndex() const {
    std::call_once(indexOnce_, [this] {
        BuildIndex();
        indexReady_.store(true, std::memory_order_release);
    });
}

void TPageStore::BuildIndex() const {
    size_t slots = 16;
    while (slots < entryCount_ + entryCount_ / 3)
        slots <<= 1;
    std::vector<TIndexSlot> index;
    index.reserve(slots);
    AdviseHugePages(index.data(), slots * sizeof(TIndexSlot));
    index.assign(slots, TIndexSlot{});
    const size_t mask = slots - 1;
    DirectoryWindow window(*file_, directoryStart_, directoryBytes_);
    const platform::CodePage& cp = NameCodePage();
    std::string folded, earlier, earlierFolded;
    // Slots are filled a batch at a time, their places fetched ahead: a
    // large index is far bigger than the processor's caches, and one miss
    // after another would take most of the time.
    struct Pending {
        uint64_t Hash;
        uint32_t Place;
    };
    constexpr size_t kBatch = 32;
    Pending pending[kBatch];
    size_t waiting = 0;
    auto insert = [&](const Pending& p) {
        const auto tag = static_cast<uint32_t>(p.Hash >> 32);
        for (size_t slot = p.Hash & mask;; slot = (slot + 1) & mask) {
            TIndexSlot& s = index[slot];
            if (s.Entry == 0) {
                s = {tag, p.Place};
                return;
            }
            // An earlier entry of the same name keeps its place: the first
            // wins. Equal tags are all but always equal names, so both paths
            // are read back only then.
            if (s.Tag == tag && ReadEntry(p.Place, &folded, nullptr) &&
                ReadEntry(s.Entry, &earlier, nullptr)) {
                FoldPagePath(cp, std::string(folded), folded);
                FoldPagePath(cp, earlier, earlierFolded);
                if (earlierFolded == folded)
                    return;
            }
        }
    };
    auto flush = [&] {
        for (size_t i = 0; i < waiting; ++i)
            insert(pending[i]);
        waiting = 0;
    };
    // The directory was checked when it was read; a file changed since is
    // not searched further than it can be read.
    std::string fault;
    if (!WalkDirectory(
            window, entryCount_,
            [&](uint64_t place, std::string_view path, int32_t) {
                if (closing_.load(std::memory_order_relaxed))
                    throw TIndexAbandoned();
                FoldPagePath(cp, path, folded);
                const uint64_t hash = HashFolded(folded);
                __builtin_prefetch(&index[hash & mask], 1);
                pending[waiting++] = {hash, static_cast<uint32_t>(place)};
                if (waiting == kBatch)
                    flush();
            },
            &fault))
        WarnDirectoryCut(*file_, "the page index", fault);
    flush();
    index_ = std::move(index);
}

std::optional<TPageRef> TPageStore::Lookup(std::string_view path) const {
    if (entryCount_ == 0)
        return std::nullopt;
    // While the thread builds the index, a lookup is a walk of the
    // directory: far shorter than the build, and never waiting for it.
    if (!indexReady_.load(std::memory_order_acquire)) {
        if (indexAhead_.load(std::memory_order_acquire))
            return ScanDirectory(path);
        EnsureIndex();
    }
    thread_local std::string folded, candidate, candidateFolded;
    FoldPagePath(NameCodePage(), path, folded);
    const uint64_t hash = HashFolded(folded);
    const auto tag = static_cast<uint32_t>(hash >> 32);
    const size_t mask = index_.size() - 1;
    for (size_t slot = hash & mask; index_[slot].Entry != 0; slot = (slot + 1) & mask) {
        const TIndexSlot& s = index_[slot];
        if (s.Tag != tag)
            continue;
        int32_t dataOffset = 0;
        if (!ReadEntry(s.Entry, &candidate, &dataOffset, path.size()))
            continue;
        FoldPagePath(NameCodePage(), candidate, candidateFolded);
        if (candidateFolded == folded)
            return TPageRef{s.Entry, dataOffset};
    }
    return std::nullopt;
}

std::optional<TPageRef> TPageStore::ScanDirectory(std::string_view path) const {
    const platform::CodePage& cp = NameCodePage();
    std::string folded, candidate;
    FoldPagePath(cp, path, folded);
    // A single-byte code page folds byte by byte, and so does a multi-byte
    // one a path of ASCII only: a path of another length is no match, and
    // one of the same length is compared as it is read. Only a path with
    // other characters is folded whole.
    const auto& fold = cp.FoldTable();
    const bool single = cp.SingleByte();
    auto same = [&](std::string_view stored) {
        const size_t n = stored.size();
        if (!single) {
            if (std::any_of(stored.begin(), stored.end(), [](char c) { return (c & 0x80) != 0; })) {
                FoldPagePath(cp, stored, candidate);
                return candidate == folded;
            }
            if (n != folded.size())
                return false;
            for (size_t i = 0; i < n; ++i)
                if (fold[static_cast<unsigned char>(stored[i])] != static_cast<unsigned char>(folded[i]))
                    return false;
            return true;
        }
        if (n != path.size())
            return false;
        // Bytes equal as stored are equal folded: the table is asked only
        // where the two differ, skipping eight equal bytes at a time.
        for (size_t i = 0; i < n; ++i) {
            while (n - i >= 8 && std::memcmp(stored.data() + i, path.data() + i, 8) == 0)
                i += 8;
            if (i < n && stored[i] != path[i] &&
                fold[static_cast<unsigned char>(stored[i])] != static_cast<unsigned char>(folded[i]))
                return false;
        }
        return true;
    };
    std::optional<TPageRef> found;
    // Smaller blocks than the build's: several lookups may walk at once.
    DirectoryWindow window(*file_, directoryStart_, directoryBytes_, kScanBlock);
    // The directory was checked when it was read; a file changed since is
    // not searched further than it can be read.
    (void)WalkDirectory(window, entryCount_,
                        [&](uint64_t place, std::string_view stored, int32_t dataOffset) {
                            if (!same(stored))
                                return true;
                            found = TPageRef{static_cast<uint32_t>(place), dataOffset};
                            return false;
                        });
    return found;
}

const std::vector<uint32_t>& TPageStore::EntryOffsets() const {
    std::call_once(offsetsOnce_, [this] {
        std::vector<uint32_t> offsets;
        offsets.reserve(entryCount_);
        DirectoryWindow window(*file_, directoryStart_, directoryBytes_);
        std::string fault;
        if (!WalkDirectory(
                window, entryCount_,
                [&](uint64_t place, std::string_view, int32_t) {
                    offsets.push_back(static_cast<uint32_t>(place));
                },
                &fault))
            WarnDirectoryCut(*file_, "the list of entries", fault);
        entryOffsets_ = std::move(offsets);
    });
    return entryOffsets_;
}

int64_t TPageStore::FindEntry(std::string_view path) const {
    const std::optional<TPageRef> found = Lookup(path);
    if (!found)
        return -1;
    const std::vector<uint32_t>& offsets = EntryOffsets();
    const auto at = std::lower_bound(offsets.begin(), offsets.end(), found->Entry);
    return at != offsets.end() && *at == found->Entry ? at - offsets.begin() : -1;
}

std::string TPageStore::EntryPath(size_t index) const {
    const std::vector<uint32_t>& offsets = EntryOffsets();
    std::string path;
    if (index < offsets.size())
        (void)ReadEntry(offsets[index], &path, nullptr);
    return path;
}

namespace {

// The page stream of a page: its file offset and length, checked against
// the file.
bool PageStream(const TFileStream& file, int32_t headerOffset, int32_t dataOffset, int64_t& at,
                uint32_t& length, std::string* error) {
    auto fail = [&](const char* why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    at = int64_t{headerOffset} + dataOffset;
    unsigned char b[4];
    if (dataOffset < 0 || !file.ReadAt(at, b, 4))
        return fail("page stream outside the file");
    const int32_t n = LoadLeInt32(b);
    if (n < 0 || n > file.Size() - at - 4)
        return fail("page stream runs past the end");
    at += 4;
    length = static_cast<uint32_t>(n);
    return true;
}

// Each thread that reads pages has its own inflater and stream buffer, so
// page reads never wait for one another.
struct ThreadScratch {
    TInflater Inflater;
    TByteBuffer Stream;
};

ThreadScratch& Scratch() {
    thread_local ThreadScratch scratch;
    return scratch;
}

// A thread's stream buffer is kept between pages up to this size; a larger
// page's goes when the page is done.
constexpr size_t kKeptStreamBytes = size_t{1} << 20;

} // namespace

bool TPageStore::ExtractRef(const TPageRef& page, TByteBuffer& dest, std::string* error) {
    int64_t at = 0;
    uint32_t length = 0;
    if (!PageStream(*file_, headerOffset_, page.DataOffset, at, length, error))
        return false;
    if (length == 0)
        return true;
    ThreadScratch& scratch = Scratch();
    scratch.Stream.resize(length);
    bool ok = file_->ReadAt(at, scratch.Stream.data(), length);
    if (!ok && error != nullptr)
        *error = "page stream cannot be read";
    if (ok)
        ok = scratch.Inflater.Inflate(scratch.Stream.view(), dest, kMaxPageBytes, error);
    if (scratch.Stream.capacity() > kKeptStreamBytes)
        scratch.Stream = TByteBuffer();
    return ok;
}

TSharedPage TPageStore::SharePage(const TPageRef& page, bool& tooLarge, std::string* error) {
    tooLarge = false;
    if (TSharedPage kept = cache_.Find(page.Entry))
        return kept;
    int64_t at = 0;
    uint32_t length = 0;
    if (!PageStream(*file_, headerOffset_, page.DataOffset, at, length, error))
        return nullptr;
    auto bytes = std::make_shared<TByteBuffer>();
    if (length > 0) {
        // A stream longer than the largest whole page seldom inflates to
        // less; the piecewise reader takes it either way.
        if (length > kMaxWholePage) {
            tooLarge = true;
            return nullptr;
        }
        ThreadScratch& scratch = Scratch();
        scratch.Stream.resize(length);
        if (!file_->ReadAt(at, scratch.Stream.data(), length)) {
            if (error != nullptr)
                *error = "page stream cannot be read";
            return nullptr;
        }
        std::string why;
        if (!scratch.Inflater.Inflate(scratch.Stream.view(), *bytes, kMaxWholePage, &why)) {
            tooLarge = why == kItemTooLarge;
            if (error != nullptr)
                *error = std::move(why);
            return nullptr;
        }
        // The inflater's room doubles as it goes; what the cache counts is
        // what the page takes.
        if (bytes->capacity() - bytes->size() > bytes->size() / 8 + 4096)
            bytes->shrink_to_fit();
    }
    cache_.Insert(page.Entry, bytes);
    return bytes;
}

std::unique_ptr<TPageStream> TPageStore::OpenPageStream(const TPageRef& page, std::string* error) {
    int64_t at = 0;
    uint32_t length = 0;
    if (!PageStream(*file_, headerOffset_, page.DataOffset, at, length, error))
        return nullptr;
    // A page is sent with its length, so the view can tell a page cut off
    // from a whole one: the first time, it is inflated once without being
    // kept, which also finds a damaged or oversized page before anything
    // is sent.
    std::optional<uint64_t> size = pageSizes_.Find(page.Entry);
    if (!size) {
        TPageStream pass(*file_, at, length);
        constexpr size_t kPassBlock = size_t{256} * 1024;
        const auto block = std::make_unique_for_overwrite<char[]>(kPassBlock);
        for (int64_t n; (n = pass.Read(block.get(), kPassBlock, error)) != 0;)
            if (n < 0)
                return nullptr;
        size = pass.Delivered();
        pageSizes_.Insert(page.Entry, *size);
    }
    auto stream = std::make_unique<TPageStream>(*file_, at, length);
    stream->Expect(*size);
    return stream;
}

bool TPageStore::ExtractEntry(size_t index, TByteBuffer& dest, std::string* error) {
    const std::vector<uint32_t>& offsets = EntryOffsets();
    TPageRef page;
    if (index >= offsets.size() || !ReadEntry(offsets[index], nullptr, &page.DataOffset)) {
        if (error != nullptr)
            *error = "no such entry";
        return false;
    }
    page.Entry = offsets[index];
    return ExtractRef(page, dest, error);
}

bool TPageStore::ExtractEntry(size_t index, std::string& dest, std::string* error) {
    TByteBuffer page;
    const bool ok = ExtractEntry(index, page, error);
    dest.append(page.view());
    return ok;
}

bool TPageStore::ExtractPage(std::string_view path, TByteBuffer& dest) {
    try {
        const std::optional<TPageRef> page = Lookup(path);
        return page && ExtractRef(*page, dest);
    } catch (const std::bad_alloc&) {
        g_warning("page %.*s cannot be read: out of memory", static_cast<int>(path.size()), path.data());
        return false;
    }
}

bool TPageStore::ExtractPage(std::string_view path, std::string& dest) {
    TByteBuffer page;
    const bool ok = ExtractPage(path, page);
    dest.append(page.view());
    return ok;
}

bool TPageStore::ForEachEntry(
    const std::function<bool(size_t, const TPageRef&, std::string_view)>& fn) const {
    DirectoryWindow window(*file_, directoryStart_, directoryBytes_);
    size_t number = 0;
    std::string fault;
    if (WalkDirectory(
            window, entryCount_,
            [&](uint64_t place, std::string_view path, int32_t dataOffset) {
                return fn(number++, TPageRef{static_cast<uint32_t>(place), dataOffset}, path);
            },
            &fault))
        return true;
    WarnDirectoryCut(*file_, "the walk of the entries", fault);
    return false;
}

TPageStore::TCheckResult TPageStore::CheckPages(uint64_t budget, const TDamageFn& damaged) {
    TCheckResult result;
    // Each entry as its page stream and number, in the order the streams lie
    // in the file, so the reads run forward and the entries that share a
    // stream come together: eight bytes an entry.
    std::vector<std::pair<int32_t, uint32_t>> order;
    order.reserve(entryCount_);
    {
        DirectoryWindow window(*file_, directoryStart_, directoryBytes_);
        uint32_t number = 0;
        std::string fault;
        if (!WalkDirectory(
                window, entryCount_,
                [&](uint64_t, std::string_view, int32_t dataOffset) {
                    order.emplace_back(dataOffset, number++);
                },
                &fault))
            WarnDirectoryCut(*file_, "the check of the pages", fault);
    }
    if (!std::is_sorted(order.begin(), order.end()))
        std::sort(order.begin(), order.end());
    // The streams are shared out as runs of whole groups, one a thread; each
    // thread writes its damaged streams, as (stream, its reason), at the
    // front of its own run, each reason kept once.
    const size_t total = order.size();
    unsigned threads = 1;
    if (total > 1 && order.front().first >= 0) {
        const int64_t span = int64_t{order.back().first} - order.front().first;
        threads = static_cast<unsigned>(std::clamp<int64_t>(
            span / kThreadBytes, 1, std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8)));
    }
    std::vector<size_t> starts{0};
    for (unsigned t = 1; t < threads; ++t) {
        size_t at = std::max(starts.back(), total * t / threads);
        while (at > 0 && at < total && order[at].first == order[at - 1].first)
            ++at;
        if (at < total && at > starts.back())
            starts.push_back(at);
    }
    starts.push_back(total);
    const size_t runs = starts.size() - 1;
    std::atomic<uint64_t> inflated{0};
    std::atomic<bool> over{false};
    const int64_t size = file_->Size();
    struct Run {
        size_t Kept = 0;
        std::vector<std::string> Reasons;
    };
    std::vector<Run> done(runs);
    auto check = [&](size_t run) {
        Run& r = done[run];
        TInflater inflater;
        TByteBuffer block;
        int64_t blockStart = 0;
        // The bytes [at, at + n) of the file, from the current block or a
        // new one read from at on.
        auto bytesAt = [&](int64_t at, size_t n) -> const char* {
            if (at < 0 || at > size || static_cast<int64_t>(n) > size - at)
                return nullptr;
            if (at >= blockStart &&
                at + static_cast<int64_t>(n) <= blockStart + static_cast<int64_t>(block.size()))
                return block.data() + (at - blockStart);
            block.resize(static_cast<size_t>(std::min<int64_t>(std::max(n, kCheckBlock), size - at)));
            if (!file_->ReadAt(at, block.data(), block.size())) {
                block.clear();
                return nullptr;
            }
            blockStart = at;
            return block.data();
        };
        // Why the stream at dataOffset is damaged; empty when it is sound.
        auto why = [&](int32_t dataOffset) -> std::string {
            const int64_t at = int64_t{headerOffset_} + dataOffset;
            const char* head = dataOffset >= 0 ? bytesAt(at, 4) : nullptr;
            if (head == nullptr)
                return "page stream outside the file";
            const int32_t n = LoadLeInt32(head);
            const char* stream = n >= 0 ? bytesAt(at + 4, static_cast<size_t>(n)) : nullptr;
            if (stream == nullptr)
                return "page stream runs past the end";
            if (n == 0)
                return {};
            const uint64_t spent = std::min(budget, inflated.load(std::memory_order_relaxed));
            const auto cap = static_cast<size_t>(std::min<uint64_t>(kMaxPageBytes, budget - spent));
            std::string fault;
            uint64_t out = 0;
            const bool ok =
                inflater.Check(std::string_view(stream, static_cast<size_t>(n)), cap, out, &fault);
            inflated.fetch_add(out, std::memory_order_relaxed);
            if (!ok && fault == kItemTooLarge && cap < kMaxPageBytes)
                over = true;
            return ok ? std::string() : fault;
        };
        for (size_t i = starts[run]; i < starts[run + 1] && !over;) {
            const int32_t dataOffset = order[i].first;
            std::string fault = why(dataOffset);
            if (over)
                break;
            if (!fault.empty()) {
                auto known = std::find(r.Reasons.begin(), r.Reasons.end(), fault);
                if (known == r.Reasons.end())
                    known = r.Reasons.insert(r.Reasons.end(), std::move(fault));
                order[starts[run] + r.Kept++] = {dataOffset,
                                                 static_cast<uint32_t>(known - r.Reasons.begin())};
            }
            while (i < starts[run + 1] && order[i].first == dataOffset)
                ++i;
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t run = 1; run < runs; ++run)
            helpers.emplace_back(check, run);
    } catch (const std::system_error&) {
        // No more threads to be had: this one takes the runs left.
        for (size_t run = helpers.size() + 1; run < runs; ++run)
            check(run);
    }
    check(0);
    for (std::thread& t : helpers)
        t.join();
    result.Inflated = inflated;
    result.OverBudget = over;
    // The runs' damaged streams, in stream order, at the front of the table,
    // their reasons in one list.
    std::vector<std::string> reasons;
    size_t kept = 0;
    for (size_t run = 0; run < runs; ++run)
        for (size_t i = 0; i < done[run].Kept; ++i) {
            const auto [dataOffset, local] = order[starts[run] + i];
            const std::string& fault = done[run].Reasons[local];
            auto known = std::find(reasons.begin(), reasons.end(), fault);
            if (known == reasons.end())
                known = reasons.insert(reasons.end(), fault);
            order[kept++] = {dataOffset, static_cast<uint32_t>(known - reasons.begin())};
        }
    order.resize(kept);
    order.shrink_to_fit();
    if (kept == 0)
        return result;
    (void)ForEachEntry([&](size_t number, const TPageRef& ref, std::string_view path) {
        const auto found =
            std::lower_bound(order.begin(), order.end(), std::make_pair(ref.DataOffset, uint32_t{0}));
        if (found != order.end() && found->first == ref.DataOffset) {
            damaged(number, path, reasons[found->second]);
            ++result.Damaged;
        }
        return true;
    });
    return result;
}

} // namespace book
