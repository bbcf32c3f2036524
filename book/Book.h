#pragma once

#include "book/ByteBuffer.h"
#include "book/Fields.h"
#include "book/Inflate.h"
#include "book/Streamer.h"
#include "platform/CodePage.h"
#include "platform/Image.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace book {

class TToolBarButton {
public:
    virtual ~TToolBarButton() = default;
    // Stores the kind and takes the command's name as the hint.
    void SetKind(uint8_t kind);

    uint8_t Kind = 0;
    bool HasBitmap = false;
    platform::Image Bitmap; // a BMP; its lower-left pixel's colour is transparent
    std::string Hint;
};

class TSkinButton {
public:
    virtual ~TSkinButton() = default;

    int32_t Top = -1000;
    platform::Image Image; // PNG
    uint8_t Kind = 0;
    int32_t Left = -1000;
};

struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

// One entry of the page directory. The path's bytes live in the book's copy
// of the directory; see TBook::EntryPath.
struct TPageEntry {
    uint32_t PathStart = 0;
    uint32_t PathLength = 0;
    int32_t DataOffset = 0;
};

template <TEncoding E> struct TBookValueOf;
template <> struct TBookValueOf<TEncoding::String> { using Type = std::string; };
template <> struct TBookValueOf<TEncoding::Flag> { using Type = bool; };
template <> struct TBookValueOf<TEncoding::Byte> { using Type = uint8_t; };
template <> struct TBookValueOf<TEncoding::Code32> { using Type = uint8_t; };
template <> struct TBookValueOf<TEncoding::Int32> { using Type = int32_t; };
template <> struct TBookValueOf<TEncoding::Colour> { using Type = int32_t; };
template <> struct TBookValueOf<TEncoding::Icon> { using Type = platform::Image; };
template <> struct TBookValueOf<TEncoding::Fonts> { using Type = std::vector<std::string>; };
template <> struct TBookValueOf<TEncoding::Png> { using Type = platform::Image; };
template <> struct TBookValueOf<TEncoding::Rect> { using Type = TRect; };
template <> struct TBookValueOf<TEncoding::Bytes8> { using Type = std::array<uint8_t, 8>; };
template <> struct TBookValueOf<TEncoding::ToolbarButtons> {
    using Type = std::vector<std::unique_ptr<TToolBarButton>>;
};
template <> struct TBookValueOf<TEncoding::SkinButtons> {
    using Type = std::vector<std::unique_ptr<TSkinButton>>;
};
template <TEncoding E> using TBookValue = typename TBookValueOf<E>::Type;

// The opened book: every setting of the container, its pictures and fonts,
// its buttons and the page directory, read once; then the page store.
class TBook {
public:
    // Opens the book named by the command line: the first argument, or the
    // program's own executable when there is none. Throws std::system_error
    // when the file cannot be opened; a damaged container only leaves
    // IsLoaded false.
    TBook();
    // Opens the given book file (tools and tests).
    explicit TBook(const std::string& path);
    virtual ~TBook();
    TBook(const TBook&) = delete;
    TBook& operator=(const TBook&) = delete;

    // Writes the page's inflated bytes into dest (which the caller gives
    // empty) and returns true; false when there is no such page or it is
    // damaged. Calls must not overlap: they share the book file's reader.
    bool ExtractPage(std::string_view path, TByteBuffer& dest);
    bool ExtractPage(std::string_view path, std::string& dest);
    // Index of the first entry whose path equals path, letter case ignored;
    // -1 when there is none.
    int64_t FindEntry(std::string_view path) const;
    // Inflates the page of one directory entry. Calls must not overlap.
    bool ExtractEntry(size_t index, TByteBuffer& dest, std::string* error = nullptr);
    bool ExtractEntry(size_t index, std::string& dest, std::string* error = nullptr);

    // The page directory in stored order, duplicates kept.
    const std::vector<TPageEntry>& PageDirectory() const;
    std::string_view EntryPath(size_t index) const;
    size_t PageCount() const { return entryCount_; }

    // The code page of the book's texts: the one its code-page mark names,
    // else the process's (chosen from the locale).
    const platform::CodePage& TextCodePage() const;
    // The code page the mark names, when the book has a mark the reader can
    // use; 0 otherwise.
    int MarkedCodePage() const { return markedCodePage_ ? markedCodePage_->Number() : 0; }

    // Why the container did not load (empty when it did): the first fault
    // met, with the file offset where it was met.
    const std::string& LoadError() const { return loadError_; }
    // Faults of fonts that were left out, in the order met.
    const std::vector<std::string>& FontErrors() const { return fontErrors_; }

    // ---- the book's fields, under the container's names ----
    std::unique_ptr<TFileStream> BookFile;
    std::unique_ptr<TStreamer> Reader;
    int32_t HeaderOffset = 0;
    bool IsLoaded = false;
    uintptr_t MainWindowHandle = 0;

    // Every header field of the container (book/Fields.h), as a reader keeps
    // it: a flag as bool, a Code32 by its low byte, pictures decoded, fonts
    // inflated. Reserved fields are kept only so a book can be unpacked.
#define FOLIOQUAY_BOOK_MEMBER(number, name, encoding, test, on, value, key)                                  \
    TBookValue<TEncoding::encoding> name{};
    FOLIOQUAY_CONTAINER_FIELDS(FOLIOQUAY_BOOK_MEMBER)
#undef FOLIOQUAY_BOOK_MEMBER
    std::string StartPage;

private:
    void Open(const std::string& path);
    void LoadContainer();
    bool ReadPicture(platform::Image& image, platform::Image::Format format);
    bool ReadField(const TFieldDef& field);
    bool ReadFonts(std::vector<std::string>& fonts);
    bool ReadDirectory(int64_t start);
    std::string_view PathOf(const TPageEntry& entry) const;
    void BuildIndex() const;

    std::unique_ptr<platform::CodePage> markedCodePage_;
    std::string loadError_;
    std::vector<std::string> fontErrors_;
    // The directory's bytes as stored, read with one positional read; the
    // entries point into it.
    TByteBuffer directory_;
    size_t entryCount_ = 0;
    std::string compressed_; // scratch for one item's stream at load
    TByteBuffer pageStream_; // scratch for one page's stream
    std::string inflated_;   // scratch for one picture
    TInflater inflater_;
    // The entries and an open-addressed hash of their folded paths to the
    // first entry of each name, built on first use, so that opening a large
    // book is one read and one checking pass over the directory.
    mutable std::once_flag indexOnce_;
    mutable std::vector<TPageEntry> entries_;
    struct TIndexSlot {
        uint32_t Tag = 0;       // the upper half of the path's hash
        uint32_t PathStart = 0; // as in TPageEntry
        uint32_t Entry = 0;     // entry index + 1; 0 marks a free slot
    };
    mutable std::vector<TIndexSlot> index_;
};

// The process's one book, opened on first use from the command line.
TBook& GetBook();

} // namespace book
