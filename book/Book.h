#pragma once

#include "book/ByteBuffer.h"
#include "book/Fields.h"
#include "book/Inflate.h"
#include "book/LoadBudget.h"
#include "book/PageStore.h"
#include "book/Streamer.h"
#include "platform/CodePage.h"
#include "platform/Image.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// Where one entry of the page directory stands: what the page store needs
// to read its page.
struct TPageRef {
    uint32_t Entry = 0;     // the entry's place in the directory; names it in this book file
    int32_t DataOffset = 0; // its page stream, from the container's header
};

// The one case folding of the page lookup: path with letter case folded
// the way the lookup ignores it in the code page cp, into folded (replacing
// its content). Two paths name the same page when their folded forms are
// equal.
void FoldPagePath(const platform::CodePage& cp, std::string_view path, std::string& folded);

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
    // Opens the given book file (see BookPathFromArguments for the
    // reader's). Throws std::system_error when the file cannot be opened; a
    // damaged container only leaves IsLoaded false.
    explicit TBook(const std::string& path);
    // Opens the given book file and keeps each picture's file as stored
    // (PictureFile), so that a book can be unpacked.
    TBook(const std::string& path, bool keepPictureFiles);
    virtual ~TBook();
    TBook(const TBook&) = delete;
    TBook& operator=(const TBook&) = delete;

    // Writes the page's inflated bytes into dest (which the caller gives
    // empty) and returns true; false when there is no such page or it is
    // damaged. The page store's calls are safe from any number of threads
    // at once once the book is loaded.
    bool ExtractPage(std::string_view path, TByteBuffer& dest);
    bool ExtractPage(std::string_view path, std::string& dest);
    // Starts building the page index of a large book on a thread of its
    // own, so that the first lookup finds it made; a small book's is made
    // at the first lookup. Call once, from the thread that opened the book.
    void PrepareIndex();
    // The first entry whose path equals path, letter case ignored.
    std::optional<TPageRef> Lookup(std::string_view path) const;
    // The same as the entry's number in stored order; -1 when there is none.
    int64_t FindEntry(std::string_view path) const;
    // Inflates the page of one directory entry.
    bool ExtractEntry(size_t index, TByteBuffer& dest, std::string* error = nullptr);
    bool ExtractEntry(size_t index, std::string& dest, std::string* error = nullptr);
    bool ExtractRef(const TPageRef& page, TByteBuffer& dest, std::string* error = nullptr);
    // The page inflated whole and shared read-only, from the cache of
    // recent pages or inflated now and kept there. Null with tooLarge set
    // for a page over kMaxWholePage (send it through OpenPageStream), null
    // with error set for a damaged one.
    TSharedPage SharePage(const TPageRef& page, bool& tooLarge, std::string* error = nullptr);
    // The page inflated piece by piece, its size known (a first pass finds
    // it, once per entry); null with error set when its stream lies outside
    // the file or is damaged.
    std::unique_ptr<TPageStream> OpenPageStream(const TPageRef& page, std::string* error = nullptr);
    // What identifies the bytes of this book file: its size and modification
    // time when it was opened. With an entry it makes a page's validator.
    const std::string& FileIdentity() const { return fileIdentity_; }
    const TPageCache& PageCache() const { return cache_; }

    // Every page inflated and checked, reading the file in large blocks in
    // the order the pages are stored: the damaged ones by entry number, in
    // stored order, with the reason.
    std::vector<std::pair<size_t, std::string>> CheckPages();

    // The page directory in stored order, duplicates kept.
    std::string EntryPath(size_t index) const;
    size_t PageCount() const { return entryCount_; }

    // The code page of the book's texts: the one its code-page mark names,
    // else the process's (chosen from the locale).
    const platform::CodePage& TextCodePage() const;
    // The code page the mark names, when the book has a mark the reader can
    // use; 0 otherwise.
    int MarkedCodePage() const { return markedCodePage_ ? markedCodePage_->Number() : 0; }

    // The file of a picture as the book stores it (inflated): "BookIcon",
    // "SkinImage", "SplashImage", "ToolbarButtons[i]", "SkinButtons[i]";
    // null unless kept (see the constructor) or when there is none.
    const std::string* PictureFile(const std::string& name) const;

    // Why the container did not load (empty when it did): the first fault
    // met, with the file offset where it was met.
    const std::string& LoadError() const { return loadError_; }
    // Faults of fonts that were left out, in the order met.
    const std::vector<std::string>& FontErrors() const { return fontErrors_; }
    // What the load budget cut or left out, one line for each kind.
    std::vector<std::string> BudgetLosses() const { return budget_.Losses(); }

    // ---- the book's fields, under the container's names ----
    std::unique_ptr<TFileStream> BookFile;
    std::unique_ptr<TStreamer> Reader;
    int32_t HeaderOffset = 0;
    bool IsLoaded = false;

    // Every header field of the container (book/Fields.h), as a reader keeps
    // it: a flag as bool, a Code32 by its low byte, pictures decoded, fonts
    // inflated. Reserved fields are kept only so a book can be unpacked.
#define FOLIOQUAY_BOOK_MEMBER(number, name, encoding, test, on, value, key)                                  \
    TBookValue<TEncoding::encoding> name{}; // NOLINT(bugprone-macro-parentheses): a member's name
    FOLIOQUAY_CONTAINER_FIELDS(FOLIOQUAY_BOOK_MEMBER)
#undef FOLIOQUAY_BOOK_MEMBER
    std::string StartPage;

private:
    void Open(const std::string& path);
    void LoadContainer();
    bool ReadPicture(platform::Image& image, platform::Image::Format format, const std::string& name);
    bool DecodePicture(platform::Image& image, platform::Image::Format format, std::string_view bytes,
                       const char* what, const std::string& name);
    bool ReadField(const TFieldDef& field);
    bool ReadFonts(std::vector<std::string>& fonts);
    bool ReadDirectory(int64_t start);
    void BuildIndex() const;
    void EnsureIndex() const;
    const std::vector<uint32_t>& EntryOffsets() const;
    // Reads the entry at directory place `entry`: its path (when asked for)
    // and its page's offset; false when it cannot be read.
    bool ReadEntry(uint32_t entry, std::string* path, int32_t* dataOffset, size_t expectedLength = 0) const;

    std::unique_ptr<platform::CodePage> markedCodePage_;
    bool keepPictureFiles_ = false;
    std::vector<std::pair<std::string, std::string>> pictureFiles_;
    std::string loadError_;
    std::vector<std::string> fontErrors_;
    TLoadBudget budget_;
    std::string compressed_; // scratch for one item's stream at load
    std::string inflated_;   // scratch for one picture
    TInflater inflater_;     // for the items read at load
    // The directory stays in the file; what is kept of it is where it is,
    // how long, and how many entries it holds.
    int64_t directoryStart_ = 0;  // file offset of the entry count
    uint64_t directoryBytes_ = 0; // the count and the entries
    size_t entryCount_ = 0;
    std::string fileIdentity_;
    // An open-addressed hash of the folded paths to the directory place of
    // the first entry of each name: eight bytes a slot, no path kept in
    // memory (a match is confirmed against the file). Built on first use,
    // or ahead of it by a thread of its own (PrepareIndex).
    struct TIndexSlot {
        uint32_t Tag = 0;   // the upper half of the folded path's hash
        uint32_t Entry = 0; // the entry's directory place; 0 marks a free slot
    };
    mutable std::once_flag indexOnce_;
    mutable std::vector<TIndexSlot> index_;
    // Directory places by entry number, for the tools; built on first use.
    mutable std::once_flag offsetsOnce_;
    mutable std::vector<uint32_t> entryOffsets_;
    mutable TPageCache cache_;
    TPageSizes pageSizes_; // of the large pages sent so far
    std::thread indexThread_;
    struct TIndexAbandoned {};
    std::atomic<bool> closing_{false};
};

// The book file the reader's command line names: the first argument, or
// the program's own executable when there is none.
std::string BookPathFromArguments(int argc, const char* const* argv);

} // namespace book
