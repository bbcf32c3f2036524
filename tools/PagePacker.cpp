#include "tools/PagePacker.h"

#include "platform/Translation.h"
#include "tools/LinkCheck.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace tools {
namespace {

// The file's bytes, read into a string of its size: no copies on the way,
// and no more memory than the page itself.
std::string ReadWhole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(
            platform::Format(platform::Tr("cannot open %s: %s"), path.string(), std::strerror(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw std::runtime_error(
            platform::Format(platform::Tr("cannot read %s: %s"), path.string(), std::strerror(errno)));
    std::string bytes;
    bytes.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
    size_t have = 0;
    char more[4096];
    for (;;) {
        // Past the size it had, a file that grew since is read on in steps.
        const bool full = have == bytes.size();
        const ssize_t n =
            full ? ::read(fd, more, sizeof more) : ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(
                platform::Format(platform::Tr("cannot read %s: %s"), path.string(), std::strerror(errno)));
        }
        if (n == 0)
            break;
        if (full)
            bytes.append(more, static_cast<size_t>(n));
        have += static_cast<size_t>(n);
    }
    bytes.resize(have);
    return bytes;
}

// The largest page a gzip-compressed file may inflate to.
constexpr size_t kMaxGunzipped = size_t{1} << 30;

// The page a file holds: its bytes, or what they inflate to for a
// gzip-compressed one.
std::string ReadPage(const PageFile& page) {
    std::string bytes = ReadWhole(page.File);
    if (!page.Gunzip)
        return bytes;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        throw std::runtime_error(platform::Format(platform::Tr("cannot decompress %s"), page.File));
    std::string plain;
    z.next_in = reinterpret_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    while (status == Z_OK) {
        if (plain.size() >= kMaxGunzipped) {
            inflateEnd(&z);
            throw std::runtime_error(
                platform::Format(platform::Tr("%s decompresses to more than 1 GiB"), page.File));
        }
        const size_t have = plain.size();
        plain.resize(have + std::max<size_t>(bytes.size() * 2, 65536));
        z.next_out = reinterpret_cast<Bytef*>(plain.data() + have);
        z.avail_out = static_cast<uInt>(plain.size() - have);
        status = inflate(&z, Z_NO_FLUSH);
        plain.resize(plain.size() - z.avail_out);
        if (status == Z_BUF_ERROR && z.avail_in > 0)
            status = Z_OK;
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        throw std::runtime_error(
            platform::Format(platform::Tr("%s is not a whole gzip file (--gunzip)"), page.File));
    return plain;
}

class Progress {
public:
    Progress(bool shown, size_t total) : shown_(shown), total_(total) {}
    ~Progress() {
        if (shown_ && drawn_)
            std::fputs("\n", stderr);
    }

    void Done(size_t pages, uint64_t bytes) {
        if (!shown_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (pages != total_ && drawn_ && now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        drawn_ = true;
        char megabytes[32];
        std::snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(bytes) / 1e6);
        std::fprintf(stderr, "\rfolioquay-pack: %s",
                     platform::Format(platform::Tr("pages %s/%s, %s MB"), pages, total_, megabytes).c_str());
        std::fflush(stderr);
    }

private:
    bool shown_;
    size_t total_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// How many pages a worker may take ahead of the writer.
constexpr size_t kAheadPerJob = 64;

// One page on its way: read, compressed and scanned for references by a
// worker, written in order.
struct Slot {
    bool Ready = false;
    std::vector<std::string> References;
    std::string Stored;
    uint64_t PlainBytes = 0;
    std::string Error;

    // What the slot holds, for the bound on memory.
    size_t HeldBytes() const {
        size_t bytes = Stored.size();
        for (const std::string& r : References)
            bytes += r.size() + sizeof(std::string);
        return bytes;
    }
};

} // namespace

void PackPages(const std::vector<PageFile>& pages, pack::ContainerWriter& writer,
               const PackOptions& options) {
    Progress progress(options.Progress, pages.size());
    const bool links = options.References != nullptr && options.CodePage != nullptr;
    if (links)
        options.References->assign(pages.size(), {});
    auto references = [&](size_t index, std::string_view plain) {
        return links && HoldsReferences(pages[index].Utf8Name)
                   ? PageReferences(pages[index].Utf8Name, plain, *options.CodePage)
                   : std::vector<std::string>();
    };
    uint64_t doneBytes = 0;
    if (options.Jobs <= 1 || pages.size() < 2) {
        pack::PageCompressor z(options.Level);
        for (size_t i = 0; i < pages.size(); ++i) {
            const std::string plain = ReadPage(pages[i]);
            writer.AddStoredPage(pages[i].Name, z.Stored(plain));
            if (links)
                (*options.References)[i] = references(i, plain);
            doneBytes += plain.size();
            progress.Done(i + 1, doneBytes);
        }
        return;
    }

    // Workers take pages in order; a worker waits before taking a page while
    // the pages held (taken, not yet written) weigh more than MaxHeldBytes,
    // or number more than kAheadPerJob per worker, so memory stays bounded
    // however large the folder is. The lead is wide so that the other
    // workers go on with the small pages while one works on a large page
    // (a few per worker would leave them idle behind it).
    const size_t window = static_cast<size_t>(options.Jobs) * kAheadPerJob;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Slot> slots; // slots[i - written]
    size_t next = 0;        // the next page a worker takes
    size_t written = 0;     // pages handed to the writer
    size_t heldBytes = 0;
    bool stop = false;

    auto work = [&] {
        pack::PageCompressor z(options.Level);
        for (;;) {
            size_t index;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] {
                    return stop || next >= pages.size() ||
                           (next - written < window && (heldBytes < options.MaxHeldBytes || next == written));
                });
                if (stop || next >= pages.size())
                    return;
                index = next++;
                slots.emplace_back();
            }
            Slot done;
            try {
                const std::string plain = ReadPage(pages[index]);
                done.PlainBytes = plain.size();
                done.Stored = z.Stored(plain);
                done.References = references(index, plain);
            } catch (const std::exception& e) {
                done.Error = e.what();
            }
            done.Ready = true;
            const size_t held = done.HeldBytes();
            {
                std::lock_guard lock(mutex);
                heldBytes += held;
                slots[index - written] = std::move(done);
            }
            changed.notify_all();
        }
    };

    std::vector<std::thread> workers;
    const unsigned jobs = static_cast<unsigned>(std::min<size_t>(options.Jobs, pages.size()));
    for (unsigned i = 0; i < jobs; ++i)
        workers.emplace_back(work);
    auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        for (std::thread& t : workers)
            t.join();
    };

    try {
        for (size_t index = 0; index < pages.size(); ++index) {
            Slot slot;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !slots.empty() && slots.front().Ready; });
                // Taken off and counted at once: workers place their pages by
                // their distance from the first page not yet written.
                slot = std::move(slots.front());
                slots.pop_front();
                ++written;
            }
            if (!slot.Error.empty())
                throw std::runtime_error(slot.Error);
            const size_t held = slot.HeldBytes();
            writer.AddStoredPage(pages[index].Name, slot.Stored);
            if (links)
                (*options.References)[index] = std::move(slot.References);
            doneBytes += slot.PlainBytes;
            {
                std::lock_guard lock(mutex);
                heldBytes -= held;
            }
            changed.notify_all();
            progress.Done(index + 1, doneBytes);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

} // namespace tools
