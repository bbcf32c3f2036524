#pragma once

// The container writer: builds book containers from a BookSpec, and the zlib
// and patching helpers that tests use to build their fixtures in code.

#include "book/Fields.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pack {

// The content of one compressed item (a ZBlob: font, toolbar bitmap, skin
// image, skin button image, splash image, page). Plain bytes are compressed
// by the writer; raw bytes are stored exactly as given, so a test can store a
// damaged or truncated zlib stream. Empty plain content is stored as length 0.
struct Payload {
    std::string Bytes;
    bool IsRaw = false;

    Payload() = default;
    Payload(std::string plain) : Bytes(std::move(plain)) {}
    Payload(const char* plain) : Bytes(plain) {}

    static Payload Plain(std::string plain) { return Payload(std::move(plain)); }
    static Payload Raw(std::string stored) {
        Payload p(std::move(stored));
        p.IsRaw = true;
        return p;
    }
};

struct ToolbarButtonSpec {
    uint32_t Kind = 0;             // Code32, written whole
    std::optional<Payload> Bitmap; // present: has-bitmap flag 1 and the BMP follows
};

struct SkinButtonSpec {
    uint32_t Kind = 0; // Code32, written whole
    int32_t Left = 0;
    int32_t Top = 0;
    Payload Image; // PNG
};

struct Rect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct Page {
    std::string Path; // bytes as stored, e.g. "/index.html"
    Payload Content;
};

template <book::TEncoding E> struct SpecValueOf;
template <> struct SpecValueOf<book::TEncoding::String> { using Type = std::string; };
template <> struct SpecValueOf<book::TEncoding::Flag> {
    using Type = uint8_t; // any byte value can be stored
};
template <> struct SpecValueOf<book::TEncoding::Byte> { using Type = uint8_t; };
template <> struct SpecValueOf<book::TEncoding::Code32> {
    using Type = uint32_t; // written whole: 0x00000101 stores 01 01 00 00
};
template <> struct SpecValueOf<book::TEncoding::Int32> { using Type = int32_t; };
template <> struct SpecValueOf<book::TEncoding::Colour> { using Type = int32_t; };
template <> struct SpecValueOf<book::TEncoding::Icon> {
    using Type = std::optional<std::string>; // a whole ICO file, stored uncompressed
};
template <> struct SpecValueOf<book::TEncoding::Fonts> { using Type = std::vector<Payload>; };
template <> struct SpecValueOf<book::TEncoding::Png> { using Type = Payload; };
template <> struct SpecValueOf<book::TEncoding::Rect> { using Type = Rect; };
template <> struct SpecValueOf<book::TEncoding::Bytes8> { using Type = std::array<uint8_t, 8>; };
template <> struct SpecValueOf<book::TEncoding::ToolbarButtons> {
    using Type = std::vector<ToolbarButtonSpec>;
};
template <> struct SpecValueOf<book::TEncoding::SkinButtons> { using Type = std::vector<SkinButtonSpec>; };
template <book::TEncoding E> using SpecValue = typename SpecValueOf<E>::Type;

// Every setting of a container under the container's field names
// (book/Fields.h), all 0 or empty unless set. Conditional fields are written
// exactly when their condition holds on the values here (tested, as a
// reader does, on the low byte of a Code32 and on flag != 0); otherwise they
// take no bytes and their values here are ignored.
struct BookSpec {
    std::string Magic = "KVR300"; // written as given (a test may store another)
#define FOLIOQUAY_SPEC_MEMBER(number, name, encoding, test, on, value, key)                                  \
    SpecValue<book::TEncoding::encoding> name{}; // NOLINT(bugprone-macro-parentheses): a member's name
    FOLIOQUAY_CONTAINER_FIELDS(FOLIOQUAY_SPEC_MEMBER)
#undef FOLIOQUAY_SPEC_MEMBER

    std::vector<Page> Pages; // directory order
    std::string StartPage;

    // zlib level for plain payloads (-1 = zlib's default, 0..9); not stored.
    int CompressionLevel = -1;
};

// Where things landed, so a test can damage chosen bytes. Absolute offsets
// count from the start of the returned bytes (or file), prefix included.
struct Layout {
    uint64_t HeaderOffset = 0;          // = prefix size; the trailer's value
    uint64_t DirectoryOffset = 0;       // as stored: from HeaderOffset
    uint64_t TrailerOffset = 0;         // absolute
    std::vector<int32_t> DataOffsets;   // each page's stream, as stored: from HeaderOffset
    std::vector<uint64_t> EntryOffsets; // absolute position of each directory entry (its path's length)
    // Absolute position of every header and directory field written, in
    // order. Names are the field names ("BookGuid", "DisplayMode", ...);
    // counts and flags are "HasIcon", "FontCount", "ToolbarButtonCount",
    // "SkinButtonCount", "EntryCount"; list items are "Fonts[1]",
    // "ToolbarButtons[0].Kind" / ".HasBitmap" / ".Bitmap",
    // "SkinButtons[2].Kind" / ".Left" / ".Top" / ".Image"; reserved fields
    // are "Reserved3", "Reserved38", ...; "magic", "DirectoryOffset",
    // "StartPage". Directory entries are in EntryOffsets, not here.
    std::vector<std::pair<std::string, uint64_t>> Fields;

    // Absolute offset of a named field; throws std::out_of_range when the
    // field was not written.
    uint64_t Field(std::string_view name) const;
    bool Has(std::string_view name) const;
    uint64_t PageStream(size_t index) const {
        return HeaderOffset + static_cast<uint32_t>(DataOffsets.at(index));
    }
};

// prefix + container + 4-byte trailer holding HeaderOffset (= prefix size):
// header fields 1..61, the page streams back to back, the directory, the
// trailer. Throws std::length_error when an offset would not fit an Int32.
std::string BuildContainer(const BookSpec& bookSpec, std::string_view prefix = {}, Layout* layout = nullptr);

// Streams a container into a file, for books too large to build in memory.
// The prefix (e.g. the reader executable) is copied from prefixFile when it
// is not empty. The settings' Pages and StartPage are not used: pages come
// through AddPage and the start page through Finish. Throws
// std::runtime_error on I/O errors and std::length_error past 2 GiB.
class ContainerWriter {
public:
    ContainerWriter(const std::string& path, const BookSpec& settings, const std::string& prefixFile = {});
    ~ContainerWriter();
    ContainerWriter(const ContainerWriter&) = delete;
    ContainerWriter& operator=(const ContainerWriter&) = delete;

    void AddPage(std::string_view path, const Payload& content);
    // A page already compressed by a PageCompressor (or empty for an empty
    // page), as the page stream stores it.
    void AddStoredPage(std::string_view path, std::string_view stored) { AddStored(path, stored); }
    // Compresses plain bytes without copying them into a Payload first.
    void AddPlainPage(std::string_view path, std::string_view plain);
    // Writes the directory, the start page and the trailer, and closes the
    // file. Until it runs the file is not a container.
    void Finish(std::string_view startPage = {}, Layout* layout = nullptr);

private:
    void AddStored(std::string_view path, std::string_view stored);

    struct State;
    std::unique_ptr<State> state_;
};

// Compresses page contents exactly as ContainerWriter::AddPlainPage does, so
// pages may be compressed on other threads and added in order with
// AddStoredPage. One per thread.
class PageCompressor {
public:
    explicit PageCompressor(int level = -1);
    ~PageCompressor();
    PageCompressor(const PageCompressor&) = delete;
    PageCompressor& operator=(const PageCompressor&) = delete;
    // Empty content is stored as nothing (a page stream of length 0).
    std::string Stored(std::string_view plain);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole book (pages included) into a file, through ContainerWriter.
void WriteContainerFile(const BookSpec& bookSpec, const std::string& path, const std::string& prefixFile = {},
                        Layout* layout = nullptr);

// ---- for the inspector and fixtures: zlib streams, checksums, patching ----

// One zlib stream (RFC 1950) of bytes; for no bytes, a real stream of none
// (a ZBlob of empty plain content stores length 0 instead).
std::string Deflate(std::string_view bytes, int level = -1);
uint32_t Crc32(std::string_view bytes);

// Little-endian Int32 at an absolute offset of a built container.
void PutInt32(std::string& bytes, uint64_t at, int32_t value);
int32_t GetInt32(std::string_view bytes, uint64_t at);

} // namespace pack
