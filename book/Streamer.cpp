/*
 * Opens a file once, records its size, times and inode, and serves bounds-checked reads at
 * explicit offsets. On top of that, the streamer keeps a cursor and decodes little-endian fields:
 * the field readers go through ReadBuffer, which takes small reads from a window that Fill loads
 * and sends larger ones straight to ReadAt. Failure after opening is reported as false, while a
 * failed open throws std::system_error.
 */
#include "book/Streamer.h"

#include "book/LittleEndian.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace book {
namespace {

// Small fields are served from a read-ahead window of this size; larger
// reads go straight to the file.
constexpr size_t kWindowBytes = size_t{64} * 1024;

} // namespace

TFileStream::TFileStream(const std::string& path) : path_(path) {
    // Opened without blocking: a named pipe would otherwise hold the open
    // until some writer appears, and the reader would hang before saying
    // anything.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot open file \"" + path + "\"");
    struct stat st {};
    int err = 0;
    if (::fstat(fd_, &st) != 0)
        err = errno; // NOLINT(bugprone-branch-clone): fstat's cause here, fcntl's below
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        err = ESPIPE; // the container is read at offsets, which a pipe has not
    else if (int flags = ::fcntl(fd_, F_GETFL);
             flags == -1 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == -1)
        err = errno;
    // The destructor does not run for an object whose constructor throws, so the descriptor is
    // closed here. The cause was saved in err because close may overwrite errno.
    if (err != 0) {
        ::close(fd_);
        fd_ = -1;
        throw std::system_error(err, std::generic_category(), "Cannot open file \"" + path + "\"");
    }
    size_ = st.st_size;
    modified_ = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    changed_ = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    inode_ = st.st_ino;
}

TFileStream::~TFileStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool TFileStream::ReadAt(int64_t offset, void* buffer, size_t n) const {
    // Subtracting from size_ avoids the overflow that offset + n could hit. With size_ 100 and
    // offset 90, n = 10 passes and n = 11 fails.
    if (offset < 0 || offset > size_ || static_cast<int64_t>(n) > size_ - offset)
        return false;
    auto* out = static_cast<char*>(buffer);
    while (n > 0) {
        ssize_t got = ::pread(fd_, out, n, offset);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the size recorded at opening, so it has shrunk since;
        // without this test the loop would never end.
        if (got <= 0)
            return false;
        out += got;
        offset += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

void TStreamer::Seek(int64_t offset) {
    position_ = offset;
}

bool TStreamer::Fill(size_t need) {
    if (position_ < 0 || static_cast<int64_t>(need) > Size() - position_)
        return false;
    if (position_ >= windowStart_ &&
        position_ + static_cast<int64_t>(need) <= windowStart_ + static_cast<int64_t>(window_.size()))
        return true;
    // Near the end of the file the window shrinks to what is left: at position 50000 of 100000
    // bytes, a 4-byte need loads 50000 bytes, not 65536.
    size_t span = static_cast<size_t>(std::min<int64_t>(std::max(need, kWindowBytes), Size() - position_));
    window_.resize(span);
    if (!stream_.ReadAt(position_, window_.data(), span)) {
        // The failed read may have overwritten part of the window; emptying it keeps later calls
        // from matching the old windowStart_.
        window_.clear();
        return false;
    }
    windowStart_ = position_;
    return true;
}

bool TStreamer::ReadBuffer(void* buffer, size_t n) {
    if (n == 0)
        return true;
    if (n > kWindowBytes) {
        if (!stream_.ReadAt(position_, buffer, n))
            return false;
        position_ += static_cast<int64_t>(n);
        return true;
    }
    if (!Fill(n))
        return false;
    std::memcpy(buffer, window_.data() + (position_ - windowStart_), n);
    position_ += static_cast<int64_t>(n);
    return true;
}

bool TStreamer::ReadByte(uint8_t& value) {
    return ReadBuffer(&value, 1);
}

bool TStreamer::ReadInt32(int32_t& value) {
    unsigned char b[4];
    if (!ReadBuffer(b, 4))
        return false;
    value = LoadLeInt32(b);
    return true;
}

bool TStreamer::ReadCode32(uint8_t& value) {
    int32_t raw = 0;
    if (!ReadInt32(raw))
        return false;
    // Only the low byte is kept, so 0x00000141 yields 0x41 without an error.
    value = static_cast<uint8_t>(raw & 0xFF);
    return true;
}

bool TStreamer::ReadLength(uint32_t& n) {
    int32_t raw = 0;
    // Checking the length against the bytes left keeps a damaged prefix from making ReadString
    // allocate up to 2 GB. The cursor stays past the four prefix bytes even when the length is
    // refused.
    if (!ReadInt32(raw) || raw < 0 || raw > Remaining())
        return false;
    n = static_cast<uint32_t>(raw);
    return true;
}

bool TStreamer::ReadString(std::string& value) {
    uint32_t n = 0;
    if (!ReadLength(n))
        return false;
    value.resize(n);
    return ReadBuffer(value.data(), n);
}

bool TStreamer::ReadBlob(std::string& target) {
    return ReadString(target);
}

} // namespace book
