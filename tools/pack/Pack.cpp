/*
 * Turns a BookSpec into container bytes, either as one string or streamed to a file. Both ways
 * write the header with a DirectoryOffset of zero, then each page as a length and its stored
 * bytes, while the directory entries gather in a side buffer. Once the end of the pages is known,
 * the directory, start page and trailer follow and DirectoryOffset is patched. One Compressor
 * serves the whole container; a view it returns may point into its reused buffer, so the bytes
 * must be consumed before the next compression. When streaming, the order is constructor, pages,
 * then Finish.
 */
#include "tools/pack/Pack.h"

#include "book/LittleEndian.h"
#include "platform/Translation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>
#include <zlib.h>

namespace pack {
namespace {

// Offsets and lengths are stored as Int32, so 2147483647 is the largest position the format can
// name. Size checks against this limit come before the narrowing casts.
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

void AppendInt32(std::string& out, int32_t value) {
    book::AppendLe32(out, static_cast<uint32_t>(value));
}

void AppendUint32(std::string& out, uint32_t value) {
    // The round trip through int32_t keeps the bit pattern: 0xFFFFFFFF becomes -1 and is still
    // stored as FF FF FF FF.
    AppendInt32(out, static_cast<int32_t>(value));
}

int32_t CheckedLength(size_t n) {
    if (n > kMaxOffset)
        throw std::length_error(platform::Tr("item larger than 2 GiB"));
    return static_cast<int32_t>(n);
}

// Compresses into a buffer and with a deflate state that are kept between
// items, so a book of many pages allocates once instead of once a page.
class Compressor {
public:
    explicit Compressor(int level) : level_(level) {}
    ~Compressor() {
        // deflateEnd may run only on a state that deflateInit has set up, which ready_ records.
        if (ready_)
            deflateEnd(&z_);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // The bytes a ZBlob stores for the payload (without its length).
    std::string_view Stored(const Payload& payload) {
        // Raw bytes come back as a view of the payload itself, so they are valid only as long as
        // the payload is; compressed bytes live in buffer_ until the next Compress.
        if (payload.IsRaw)
            return payload.Bytes;
        return StoredPlain(payload.Bytes);
    }

    // Empty content is stored as a ZBlob of length 0, not as a stream.
    std::string_view StoredPlain(std::string_view plain) {
        return plain.empty() ? std::string_view() : Compress(plain);
    }

    // One whole zlib stream of plain.
    std::string_view Compress(std::string_view plain) {
        // The first call sets up the state; later calls reset it, which keeps its memory and
        // level. A reset also discards a stream that an earlier error cut short.
        int rc = ready_ ? deflateReset(&z_) : deflateInit(&z_, level_);
        if (rc != Z_OK)
            throw std::runtime_error(platform::Format(platform::Tr("zlib deflate failed: %s"), zError(rc)));
        ready_ = true;
        // deflateBound needs an initialised state, so it follows the init. For an item that fits
        // one uInt the bound covers the whole stream; for a larger one it is the step by which the
        // buffer grows.
        size_t bound = deflateBound(&z_, static_cast<uLong>(std::min<size_t>(plain.size(), UINT32_MAX)));
        size_t produced = 0;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        size_t left = plain.size();
        do {
            // Each round starts with at least bound bytes of free output, so deflate can make
            // progress. The buffer does not shrink between items; produced, not its size, tells
            // where the stream ends.
            if (buffer_.size() < produced + bound)
                buffer_.resize(produced + bound);
            // zlib counts in uInt; feed very large items in pieces.
            uInt in = static_cast<uInt>(std::min<size_t>(left, UINT32_MAX));
            z_.avail_in = in;
            z_.next_out = reinterpret_cast<Bytef*>(buffer_.data() + produced);
            z_.avail_out = static_cast<uInt>(std::min<size_t>(buffer_.size() - produced, UINT32_MAX));
            uInt outBefore = z_.avail_out;
            left -= in;
            // Z_FINISH is given only when this piece holds the last of the input. With 5 GiB, the
            // first round feeds 4294967295 bytes without finishing and leaves 1073741825 for later
            // rounds.
            rc = deflate(&z_, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            // Input that deflate did not take is counted as left again. zlib has moved next_in
            // forward itself, so the next round resumes at the right byte.
            left += z_.avail_in;
            produced += outBefore - z_.avail_out;
            // Z_BUF_ERROR is no failure here: it means that this round could not go further, and
            // the loop returns with more output space.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                throw std::runtime_error(
                    platform::Format(platform::Tr("zlib deflate failed: %s"), zError(rc)));
        } while (rc != Z_STREAM_END);
        return std::string_view(buffer_.data(), produced);
    }

private:
    int level_;
    bool ready_ = false;
    z_stream z_{};
    std::string buffer_;
};

// Writes the header, fields 1 to 61, into out. base is the absolute offset of
// out's first byte in the final file; headerStart is where the magic goes.
// Returns the position in out of the DirectoryOffset field, which the caller
// fills in once the pages are placed.
size_t WriteHeader(const BookSpec& s, std::string& out, uint64_t base, Compressor& z, Layout* layout) {
    // Must run before the field's bytes are appended, since it records the current end of out as
    // the field's position. Without a layout the name is ignored.
    auto mark = [&](auto&& name) {
        if (layout != nullptr)
            layout->Fields.emplace_back(std::string(name), base + out.size());
    };
    auto indexed = [](const char* list, size_t i, const char* member) {
        return std::string(list) + "[" + std::to_string(i) + "]" + member;
    };
    // The recorded position is that of the length, so the text itself starts 4 bytes later; the
    // signing code relies on this.
    auto str = [&](const char* name, std::string_view text) {
        mark(name);
        AppendInt32(out, CheckedLength(text.size()));
        out.append(text);
    };
    auto byte = [&](const char* name, uint8_t v) {
        mark(name);
        out.push_back(static_cast<char>(v));
    };
    auto i32 = [&](const char* name, int32_t v) {
        mark(name);
        AppendInt32(out, v);
    };
    auto code = [&](const char* name, uint32_t v) {
        mark(name);
        AppendUint32(out, v);
    };
    // stored may point into the compressor's buffer, so it is appended before another payload is
    // compressed.
    auto zblob = [&](auto&& name, const Payload& p) {
        mark(name);
        std::string_view stored = z.Stored(p);
        AppendInt32(out, CheckedLength(stored.size()));
        out.append(stored);
    };

    mark("magic");
    out.append(s.Magic);
    // The table's order is the byte order of the header. A field whose condition does not hold
    // writes nothing and gets no mark, so Layout::Has reports false for it.
    for (const book::TFieldDef& field : book::kContainerFields) {
        if (!book::FieldPresent(s, field.Id))
            continue;
        const char* name = field.Name.data();
        // The member's C++ type picks the way it is written, so encodings that share a type share
        // a branch: Int32 and Colour are both int32_t, Flag and Byte both uint8_t. A new type
        // fails to compile at the last branch until it gets one of its own.
        book::WithField(s, field.Id, [&](const auto& member) {
            using T = std::remove_cvref_t<decltype(member)>;
            if constexpr (std::is_same_v<T, std::string>) {
                str(name, member);
            } else if constexpr (std::is_same_v<T, uint8_t>) {
                byte(name, member);
            } else if constexpr (std::is_same_v<T, uint32_t>) {
                code(name, member);
            } else if constexpr (std::is_same_v<T, int32_t>) {
                i32(name, member);
            } else if constexpr (std::is_same_v<T, std::array<uint8_t, 8>>) {
                mark(name);
                for (uint8_t b : member)
                    out.push_back(static_cast<char>(b));
            } else if constexpr (std::is_same_v<T, Rect>) {
                mark(name);
                AppendInt32(out, member.Left);
                AppendInt32(out, member.Top);
                AppendInt32(out, member.Right);
                AppendInt32(out, member.Bottom);
            } else if constexpr (std::is_same_v<T, Payload>) {
                zblob(name, member);
            } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
                // The flag byte is written either way, but the icon's length and bytes, and a mark
                // under the field's own name, only when there is an icon.
                byte("HasIcon", member ? 1 : 0);
                if (member)
                    str(name, *member);
            } else if constexpr (std::is_same_v<T, std::vector<Payload>>) {
                i32("FontCount", CheckedLength(member.size()));
                // Item names are built only when a layout will keep them; otherwise an empty
                // string stands in and mark drops it.
                for (size_t i = 0; i < member.size(); ++i)
                    zblob(layout ? indexed("Fonts", i, "") : std::string(), member[i]);
            } else if constexpr (std::is_same_v<T, std::vector<ToolbarButtonSpec>>) {
                i32("ToolbarButtonCount", CheckedLength(member.size()));
                for (size_t i = 0; i < member.size(); ++i) {
                    const auto& b = member[i];
                    mark(layout ? indexed("ToolbarButtons", i, ".Kind") : std::string());
                    AppendUint32(out, b.Kind);
                    mark(layout ? indexed("ToolbarButtons", i, ".HasBitmap") : std::string());
                    out.push_back(b.Bitmap ? 1 : 0);
                    if (b.Bitmap)
                        zblob(layout ? indexed("ToolbarButtons", i, ".Bitmap") : std::string(), *b.Bitmap);
                }
            } else if constexpr (std::is_same_v<T, std::vector<SkinButtonSpec>>) {
                i32("SkinButtonCount", CheckedLength(member.size()));
                for (size_t i = 0; i < member.size(); ++i) {
                    const auto& b = member[i];
                    mark(layout ? indexed("SkinButtons", i, ".Kind") : std::string());
                    AppendUint32(out, b.Kind);
                    mark(layout ? indexed("SkinButtons", i, ".Left") : std::string());
                    AppendInt32(out, b.Left);
                    mark(layout ? indexed("SkinButtons", i, ".Top") : std::string());
                    AppendInt32(out, b.Top);
                    zblob(layout ? indexed("SkinButtons", i, ".Image") : std::string(), b.Image);
                }
            } else {
                static_assert(sizeof(T) == 0, "a field kind the writer does not know");
            }
        });
    }
    mark("DirectoryOffset");
    // Taken after the mark and before the zero is appended, so it indexes the four bytes to patch.
    // It counts from the start of out, not of the file.
    size_t directoryField = out.size();
    AppendInt32(out, 0);
    if (base + out.size() > kMaxOffset)
        throw std::length_error(platform::Tr("container header past 2 GiB"));
    return directoryField;
}

// Overwrites four bytes in place and checks no bounds: at + 4 must not exceed the size. PutInt32
// tests this first, and the positions from WriteHeader meet it.
void PatchInt32(std::string& bytes, size_t at, int32_t value) {
    book::StoreLe32(bytes.data() + at, static_cast<uint32_t>(value));
}

// Appends one directory entry (path, DataOffset) to dir.
void AppendEntry(std::string& dir, std::string_view path, int32_t dataOffset) {
    // An entry takes 8 bytes plus its path: "/index.html" has 11 bytes, so its entry has 19.
    AppendInt32(dir, CheckedLength(path.size()));
    dir.append(path);
    AppendInt32(dir, dataOffset);
}

// "cannot write FILE: the system's reason", in the author's language.
std::string ErrnoText(const char* what, const std::string& path) {
    return platform::Format(platform::Tr("%s %s: %s"), what, path, std::strerror(errno));
}

} // namespace

// ---- Layout ----

uint64_t Layout::Field(std::string_view name) const {
    // Linear search in the order of writing; if a name occurs twice, the first one counts.
    for (const auto& [n, at] : Fields)
        if (n == name)
            return at;
    throw std::out_of_range("field not written: " + std::string(name));
}

bool Layout::Has(std::string_view name) const {
    for (const auto& f : Fields)
        if (f.first == name)
            return true;
    return false;
}

// ---- in memory ----

std::string BuildContainer(const BookSpec& bookSpec, std::string_view prefix, Layout* layout) {
    if (prefix.size() > kMaxOffset)
        throw std::length_error(platform::Tr("prefix larger than 2 GiB"));
    // Clears what an earlier build left, since the code below appends to the layout's vectors.
    if (layout != nullptr)
        *layout = Layout{};
    Compressor z(bookSpec.CompressionLevel);
    std::string out(prefix);
    const uint64_t headerStart = prefix.size();
    // The base is 0 because out already holds the prefix, so its size is an absolute position. For
    // the same reason directoryField can be patched in out directly.
    size_t directoryField = WriteHeader(bookSpec, out, 0, z, layout);

    std::string dir;
    // The count opens dir here, so the positions in entryStarts already include its 4 bytes.
    AppendInt32(dir, CheckedLength(bookSpec.Pages.size()));
    std::vector<size_t> entryStarts;
    if (layout != nullptr) {
        layout->DataOffsets.reserve(bookSpec.Pages.size());
        entryStarts.reserve(bookSpec.Pages.size());
    }
    for (const Page& page : bookSpec.Pages) {
        // Stored offsets count from the header, not from the start of the bytes. With a prefix of
        // 1000 and a header of 200 bytes, the first page lies at 1200 and its DataOffset is 200.
        uint64_t dataOffset = out.size() - headerStart;
        std::string_view stored = z.Stored(page.Content);
        // The 4 is the length in front of the stream. Passing this check also makes the casts of
        // the length and of dataOffset lossless.
        if (out.size() + 4 + stored.size() > kMaxOffset)
            throw std::length_error(platform::Tr("container larger than 2 GiB"));
        AppendInt32(out, static_cast<int32_t>(stored.size()));
        out.append(stored);
        if (layout != nullptr) {
            layout->DataOffsets.push_back(static_cast<int32_t>(dataOffset));
            entryStarts.push_back(dir.size());
        }
        AppendEntry(dir, page.Path, static_cast<int32_t>(dataOffset));
    }
    uint64_t directoryOffset = out.size() - headerStart;
    AppendInt32(dir, CheckedLength(bookSpec.StartPage.size()));
    dir.append(bookSpec.StartPage);
    // Tested before anything is patched or appended; the 4 is the trailer.
    if (out.size() + dir.size() + 4 > kMaxOffset)
        throw std::length_error(platform::Tr("container larger than 2 GiB"));
    PatchInt32(out, directoryField, static_cast<int32_t>(directoryOffset));
    const uint64_t dirStart = out.size();
    out.append(dir);
    // The trailer holds the header's absolute position, which equals the prefix size, and is 0
    // without a prefix.
    AppendInt32(out, static_cast<int32_t>(headerStart));

    if (layout != nullptr) {
        layout->HeaderOffset = headerStart;
        layout->DirectoryOffset = directoryOffset;
        layout->TrailerOffset = out.size() - 4;
        layout->Fields.emplace_back("EntryCount", dirStart);
        // Points at the start page's length, the last item of dir. If dir has 60 bytes and the
        // start page 11, that is 60 - 4 - 11 = 45 bytes into the directory.
        layout->Fields.emplace_back("StartPage", dirStart + dir.size() - 4 - bookSpec.StartPage.size());
        layout->EntryOffsets.reserve(entryStarts.size());
        for (size_t e : entryStarts)
            layout->EntryOffsets.push_back(dirStart + e);
    }
    return out;
}

// ---- streaming to a file ----

struct ContainerWriter::State {
    std::string path;
    std::FILE* file = nullptr;
    std::vector<char> fileBuffer;
    // Shared by the header's payloads and the pages, so its buffer and deflate state are set up
    // once per file.
    std::unique_ptr<Compressor> z;
    uint64_t headerStart = 0;
    uint64_t written = 0;        // absolute bytes in the file so far
    uint64_t directoryField = 0; // absolute position of DirectoryOffset
    std::string dir;             // the entries, without count or start page
    // Kept apart from dir because the count precedes the entries in the file but is known only at
    // Finish.
    int32_t count = 0;
    std::vector<int32_t> dataOffsets;
    std::vector<size_t> entryStarts;
    std::vector<std::pair<std::string, uint64_t>> fields;
    bool finished = false;

    // Appends at the end of the file. written advances only after success and the offsets are
    // derived from it, so bytes that lengthen the file must go through here. The patch in Finish
    // bypasses it because it overwrites existing bytes. An empty write skips fwrite.
    void Write(const void* data, size_t n) {
        if (n != 0 && std::fwrite(data, 1, n, file) != n)
            throw std::runtime_error(ErrnoText(platform::Tr("cannot write"), path));
        written += n;
    }
};

ContainerWriter::ContainerWriter(const std::string& path, const BookSpec& settings,
                                 const std::string& prefixFile)
    : state_(std::make_unique<State>()) {
    State& st = *state_;
    st.path = path;
    st.z = std::make_unique<Compressor>(settings.CompressionLevel);
    st.file = std::fopen(path.c_str(), "wb");
    if (st.file == nullptr)
        throw std::runtime_error(ErrnoText(platform::Tr("cannot create"), path));
    st.fileBuffer.resize(size_t{1} << 20);
    // setvbuf must come before the first operation on the stream, and the buffer must stay alive
    // and unmoved while the stream is open.
    std::setvbuf(st.file, st.fileBuffer.data(), _IOFBF, st.fileBuffer.size());

    if (!prefixFile.empty()) {
        std::FILE* in = std::fopen(prefixFile.c_str(), "rb");
        if (in == nullptr)
            throw std::runtime_error(ErrnoText(platform::Tr("cannot open"), prefixFile));
        std::vector<char> chunk(size_t{1} << 16);
        size_t n;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0)
            st.Write(chunk.data(), n);
        bool bad = std::ferror(in) != 0;
        std::fclose(in);
        if (bad)
            throw std::runtime_error(ErrnoText(platform::Tr("cannot read"), prefixFile));
        // Checked once the copy is complete and before headerStart is taken, because the trailer
        // stores that value as an Int32.
        if (st.written > kMaxOffset)
            throw std::length_error(platform::Tr("prefix larger than 2 GiB"));
    }
    st.headerStart = st.written;

    std::string header;
    Layout fieldsOnly;
    // header starts empty, so the prefix size is passed as base to make the recorded positions
    // absolute. The fields are recorded in any case, since Finish learns only later whether a
    // layout is wanted.
    size_t directoryField = WriteHeader(settings, header, st.headerStart, *st.z, &fieldsOnly);
    st.fields = std::move(fieldsOnly.Fields);
    st.directoryField = st.headerStart + directoryField;
    st.Write(header.data(), header.size());
}

ContainerWriter::~ContainerWriter() {
    // Reached with an open file only if Finish has not closed it. The partial file stays on disk,
    // and the stream is closed here while its buffer still exists.
    if (state_ && state_->file != nullptr)
        std::fclose(state_->file);
}

void ContainerWriter::AddPage(std::string_view path, const Payload& content) {
    if (state_->finished)
        throw std::logic_error("container already finished");
    // The view from Stored is written out within this call, before the compressor can reuse its
    // buffer.
    AddStored(path, state_->z->Stored(content));
}

void ContainerWriter::AddPlainPage(std::string_view path, std::string_view plain) {
    if (state_->finished)
        throw std::logic_error("container already finished");
    AddStored(path, state_->z->StoredPlain(plain));
}

// Writes one page stream as stored and records its directory entry.
void ContainerWriter::AddStored(std::string_view path, std::string_view stored) {
    State& st = *state_;
    uint64_t dataOffset = st.written - st.headerStart;
    // Tested before the first write, so a page that is turned away leaves the file, the entries
    // and the count as they were.
    if (st.written + 4 + stored.size() > kMaxOffset || st.count == std::numeric_limits<int32_t>::max())
        throw std::length_error(platform::Tr("container larger than 2 GiB"));
    std::string length;
    AppendInt32(length, static_cast<int32_t>(stored.size()));
    st.Write(length.data(), 4);
    st.Write(stored.data(), stored.size());
    st.dataOffsets.push_back(static_cast<int32_t>(dataOffset));
    // Relative to the entries alone; Finish adds the directory's start and the 4 bytes of the
    // count.
    st.entryStarts.push_back(st.dir.size());
    AppendEntry(st.dir, path, static_cast<int32_t>(dataOffset));
    ++st.count;
}

void ContainerWriter::Finish(std::string_view startPage, Layout* layout) {
    State& st = *state_;
    if (st.finished)
        throw std::logic_error("container already finished");
    // The pages end here, so this is where the directory will start, counted from the header.
    uint64_t directoryOffset = st.written - st.headerStart;
    std::string tail;
    AppendInt32(tail, st.count);
    tail.append(st.dir);
    AppendInt32(tail, CheckedLength(startPage.size()));
    tail.append(startPage);
    AppendInt32(tail, static_cast<int32_t>(st.headerStart));
    // The whole tail is built and measured first, so a book that is too large fails before any of
    // its directory is written.
    if (st.written + tail.size() > kMaxOffset)
        throw std::length_error(platform::Tr("container larger than 2 GiB"));
    const uint64_t dirStart = st.written;
    st.Write(tail.data(), tail.size());

    std::string patch;
    AppendInt32(patch, static_cast<int32_t>(directoryOffset));
    // The seek goes back to the zero that the header left for DirectoryOffset. It flushes the tail
    // first, as the stream is buffered.
    if (std::fseek(st.file, static_cast<long>(st.directoryField), SEEK_SET) != 0 ||
        std::fwrite(patch.data(), 1, 4, st.file) != 4)
        throw std::runtime_error(ErrnoText(platform::Tr("cannot write"), st.path));
    // fclose writes out what is still buffered, so a full disk may show only here. The handle is
    // cleared and finished is set before the result is tested, because the stream is gone even on
    // failure and the destructor must not close it again.
    int rc = std::fclose(st.file);
    st.file = nullptr;
    st.finished = true;
    if (rc != 0)
        throw std::runtime_error(ErrnoText(platform::Tr("cannot write"), st.path));

    if (layout != nullptr) {
        *layout = Layout{};
        layout->HeaderOffset = st.headerStart;
        layout->DirectoryOffset = directoryOffset;
        layout->TrailerOffset = st.written - 4;
        // The vectors can be moved out because a finished writer has no further use for them.
        layout->Fields = std::move(st.fields);
        layout->Fields.emplace_back("EntryCount", dirStart);
        layout->Fields.emplace_back("StartPage", st.written - 4 - startPage.size() - 4);
        layout->DataOffsets = std::move(st.dataOffsets);
        layout->EntryOffsets.reserve(st.entryStarts.size());
        // dir lacks the count, unlike in BuildContainer, hence the extra 4: with the directory at
        // 5000 the first entry lies at 5004.
        for (size_t e : st.entryStarts)
            layout->EntryOffsets.push_back(dirStart + 4 + e);
    }
}

void WriteContainerFile(const BookSpec& bookSpec, const std::string& path, const std::string& prefixFile,
                        Layout* layout) {
    ContainerWriter writer(path, bookSpec, prefixFile);
    // Pages are compressed and written one by one, so beyond the spec itself memory holds the
    // directory and the current page's stream.
    for (const Page& page : bookSpec.Pages)
        writer.AddPage(page.Path, page.Content);
    writer.Finish(bookSpec.StartPage, layout);
}

// Keeps the Compressor, and with it zlib, out of the header.
struct PageCompressor::State {
    explicit State(int level) : z(level) {}
    Compressor z;
};

PageCompressor::PageCompressor(int level) : state_(std::make_unique<State>(level)) {}
// Defined here because unique_ptr needs the complete State to destroy it.
PageCompressor::~PageCompressor() = default;

std::string PageCompressor::Stored(std::string_view plain) {
    // The copy gives the caller bytes of its own, as the next call overwrites the compressor's
    // buffer.
    return std::string(state_->z.StoredPlain(plain));
}

// ---- fixture makers ----

std::string Deflate(std::string_view bytes, int level) {
    // Calls Compress directly, so empty input gives a real stream instead of length 0. The string
    // is copied before the temporary Compressor and its buffer are destroyed.
    return std::string(Compressor(level).Compress(bytes));
}

uint32_t Crc32(std::string_view bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // crc32 takes a uInt length; feed large inputs in pieces.
    while (!bytes.empty()) {
        // Each piece continues from the crc of the one before, so the result equals that of a
        // single pass: 3 GiB goes in as three pieces of 1 GiB. Empty input skips the loop and
        // gives the initial value, 0.
        size_t n = std::min<size_t>(bytes.size(), 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
        bytes.remove_prefix(n);
    }
    return static_cast<uint32_t>(crc);
}

void PutInt32(std::string& bytes, uint64_t at, int32_t value) {
    // All four bytes must exist: in 10 bytes, position 6 is the last one accepted and 7 throws.
    if (at + 4 > bytes.size())
        throw std::out_of_range("PutInt32 past the end");
    PatchInt32(bytes, static_cast<size_t>(at), value);
}

int32_t GetInt32(std::string_view bytes, uint64_t at) {
    if (at + 4 > bytes.size())
        throw std::out_of_range("GetInt32 past the end");
    return book::LoadLeInt32(bytes.data() + at);
}

} // namespace pack
