#pragma once

#include <cstdint>
#include <string>

namespace book {

// The book file, opened read-only for the life of the book. Reads are
// positional (pread), so the file offset is our own and nothing else moves it.
class TFileStream {
public:
    // Throws std::system_error with the system's reason when the file
    // cannot be opened.
    explicit TFileStream(const std::string& path);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Size() const { return size_; }
    // The file's modification time when it was opened, in nanoseconds.
    int64_t Modified() const { return modified_; }
    // The time of the file's last change of any kind (its bytes, its name,
    // its times set back), in nanoseconds, and its inode, when it was
    // opened: no tool can set these back, so a file rewritten in place with
    // its old size and time still shows as changed.
    int64_t Changed() const { return changed_; }
    uint64_t Inode() const { return inode_; }
    // Reads exactly n bytes at offset; false when the file ends first or
    // the read fails.
    bool ReadAt(int64_t offset, void* buffer, size_t n) const;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    int64_t size_ = 0;
    int64_t modified_ = 0;
    int64_t changed_ = 0;
    uint64_t inode_ = 0;
};

// Reads the container's primitives at the current position; each read
// advances it. A short read, or a negative length, is a failure (false) and
// leaves the position undefined: the caller abandons the container.
class TStreamer {
public:
    explicit TStreamer(const TFileStream& stream) : stream_(stream) {}

    int64_t Size() const { return stream_.Size(); }
    int64_t Position() const { return position_; }
    void Seek(int64_t offset);
    int64_t Remaining() const { return position_ < Size() ? Size() - position_ : 0; }

    [[nodiscard]] bool ReadBuffer(void* buffer, size_t n);
    [[nodiscard]] bool ReadByte(uint8_t& value);
    [[nodiscard]] bool ReadInt32(int32_t& value);
    // A Code32: an Int32 of which only the low byte counts.
    [[nodiscard]] bool ReadCode32(uint8_t& value);
    [[nodiscard]] bool ReadString(std::string& value);
    // Replaces target with the blob's bytes.
    [[nodiscard]] bool ReadBlob(std::string& target);
    // Reads a length and checks it against the bytes left in the file.
    [[nodiscard]] bool ReadLength(uint32_t& n);

private:
    bool Fill(size_t need);

    const TFileStream& stream_;
    int64_t position_ = 0;
    // A read-ahead window over the file: the directory is many small fields.
    std::string window_;
    int64_t windowStart_ = 0;
};

} // namespace book
