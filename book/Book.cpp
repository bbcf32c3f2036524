#include "book/Book.h"

#include "book/CommandNames.h"
#include "book/LittleEndian.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <glib.h>
#include <iterator>
#include <type_traits>

namespace book {
namespace {

constexpr char kMagic[6] = {'K', 'V', 'R', '3', '0', '0'};

// The fewest bytes one list element can take, so that a count can be checked
// against the bytes left before anything is allocated.
constexpr int64_t kMinToolbarButton = 4 + 1;
constexpr int64_t kMinSkinButton = 4 + 4 + 4 + 4;
constexpr int64_t kMinEntry = 4 + 4;

struct Resolution {
    int32_t width, height, bits;
};

// Rows of the resolution table by the code's low seven bits; code 3 itself
// is read from the container and never comes here.
Resolution ResolutionFor(uint8_t code) {
    switch (code & 0x7F) {
    case 0:
        return {640, 480, 16};
    case 1:
        return {800, 600, 16};
    case 2:
        return {1024, 768, 16};
    case 5:
        return {640, 480, 24};
    case 6:
        return {800, 600, 24};
    case 7:
        return {1024, 768, 24};
    case 9:
        return {640, 480, 32};
    case 10:
        return {800, 600, 32};
    case 11:
        return {1024, 768, 32};
    default:
        return {0, 0, 0};
    }
}

// The book file named by the command line: the first argument, else the
// program's own executable.
std::string BookPathFromCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t first = all.find('\0');
    if (first != std::string::npos && first + 1 < all.size()) {
        size_t end = all.find('\0', first + 1);
        return all.substr(first + 1, end == std::string::npos ? std::string::npos : end - first - 1);
    }
    return "/proc/self/exe";
}

// The hash of a path's case-folded form, so that names that differ only in
// letter case meet in one slot.
uint64_t HashFolded(std::string_view s, const platform::CodePage& cp) {
    uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](std::string_view bytes, const std::array<unsigned char, 256>& fold) {
        for (unsigned char c : bytes) {
            h ^= fold[c];
            h *= 1099511628211ULL;
        }
    };
    if (cp.SingleByte())
        mix(s, cp.FoldTable());
    else
        mix(cp.Folded(s), cp.FoldTable());
    return h ^ (h >> 29);
}

} // namespace

void TToolBarButton::SetKind(uint8_t kind) {
    Kind = kind;
    Hint = std::string(CommandName(kind));
}

TBook::TBook() {
    Open(BookPathFromCommandLine());
}

TBook::TBook(const std::string& path) {
    Open(path);
}

TBook::~TBook() = default;

void TBook::Open(const std::string& path) {
    BookFile = std::make_unique<TFileStream>(path);
    Reader = std::make_unique<TStreamer>(*BookFile);
    IsLoaded = false;
    LoadContainer();
    compressed_.clear();
    compressed_.shrink_to_fit();
    inflated_.clear();
    inflated_.shrink_to_fit();
}

bool TBook::ReadPicture(platform::Image& image, platform::Image::Format format) {
    if (!Reader->ReadBlob(compressed_))
        return false;
    inflated_.clear();
    std::string why;
    if (!compressed_.empty() && !inflater_.Inflate(compressed_, inflated_, kMaxPayloadBytes, &why)) {
        loadError_ = "picture: " + why;
        return false;
    }
    if (!image.Load(format, inflated_, &why)) {
        loadError_ = "picture: " + why;
        return false;
    }
    return true;
}

// Reads one header field at the reader's position into its member; false
// when the container cannot be read on (loadError_ may say why).
bool TBook::ReadField(const TFieldDef& field) {
    TStreamer& r = *Reader;
    bool ok = false;
    WithField(*this, field.Id, [&](auto& member) {
        using T = std::remove_cvref_t<decltype(member)>;
        if constexpr (std::is_same_v<T, std::string>) {
            ok = r.ReadString(member);
        } else if constexpr (std::is_same_v<T, bool>) {
            uint8_t b = 0;
            ok = r.ReadByte(b);
            member = b != 0;
        } else if constexpr (std::is_same_v<T, uint8_t>) {
            ok = field.Encoding == TEncoding::Code32 ? r.ReadCode32(member) : r.ReadByte(member);
        } else if constexpr (std::is_same_v<T, int32_t>) {
            ok = r.ReadInt32(member);
        } else if constexpr (std::is_same_v<T, std::array<uint8_t, 8>>) {
            ok = r.ReadBuffer(member.data(), member.size());
        } else if constexpr (std::is_same_v<T, TRect>) {
            ok = r.ReadInt32(member.Left) && r.ReadInt32(member.Top) && r.ReadInt32(member.Right) &&
                 r.ReadInt32(member.Bottom);
        } else if constexpr (std::is_same_v<T, platform::Image>) {
            if (field.Encoding == TEncoding::Png) {
                ok = ReadPicture(member, platform::Image::Format::Png);
                return;
            }
            // The icon: its flag, then the icon file, not compressed.
            uint8_t hasIcon = 0;
            if (!r.ReadByte(hasIcon))
                return;
            ok = hasIcon == 0 || r.ReadBlob(compressed_);
            std::string why;
            if (ok && hasIcon != 0 && !member.Load(platform::Image::Format::Ico, compressed_, &why)) {
                loadError_ = "icon: " + why;
                ok = false;
            }
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            ok = ReadFonts(member);
        } else if constexpr (std::is_same_v<T, std::vector<std::unique_ptr<TToolBarButton>>>) {
            int32_t count = 0;
            if (!r.ReadInt32(count))
                return;
            if (count > 0 && count > r.Remaining() / kMinToolbarButton) {
                loadError_ = "toolbar button count larger than the file";
                return;
            }
            for (int32_t i = 0; i < count; ++i) {
                auto button = std::make_unique<TToolBarButton>();
                uint8_t kind = 0;
                uint8_t hasBitmap = 0;
                if (!r.ReadCode32(kind) || !r.ReadByte(hasBitmap))
                    return;
                button->SetKind(kind);
                button->HasBitmap = hasBitmap != 0;
                if (button->HasBitmap && !ReadPicture(button->Bitmap, platform::Image::Format::Bmp))
                    return;
                member.push_back(std::move(button));
            }
            ok = true;
        } else if constexpr (std::is_same_v<T, std::vector<std::unique_ptr<TSkinButton>>>) {
            int32_t count = 0;
            if (!r.ReadInt32(count))
                return;
            if (count > 0 && count > r.Remaining() / kMinSkinButton) {
                loadError_ = "skin button count larger than the file";
                return;
            }
            for (int32_t i = 0; i < count; ++i) {
                auto button = std::make_unique<TSkinButton>();
                if (!r.ReadCode32(button->Kind) || !r.ReadInt32(button->Left) || !r.ReadInt32(button->Top))
                    return;
                if (!ReadPicture(button->Image, platform::Image::Format::Png))
                    return;
                member.push_back(std::move(button));
            }
            ok = true;
        } else {
            static_assert(sizeof(T) == 0, "a field kind the reader does not know");
        }
    });
    return ok;
}

// A bad font is left out and the next one read; a font that runs past the
// end of the file ends the list, and the fields after it decide.
bool TBook::ReadFonts(std::vector<std::string>& fonts) {
    TStreamer& r = *Reader;
    int32_t fontCount = 0;
    if (!r.ReadInt32(fontCount))
        return false;
    for (int32_t i = 0; i < fontCount; ++i) {
        int32_t length = 0;
        if (!r.ReadInt32(length))
            break;
        if (length < 0) {
            fontErrors_.push_back("font " + std::to_string(i) + ": negative length");
            continue;
        }
        if (length > r.Remaining()) {
            fontErrors_.push_back("font " + std::to_string(i) + ": runs past the end");
            break;
        }
        compressed_.resize(static_cast<size_t>(length));
        if (!r.ReadBuffer(compressed_.data(), compressed_.size()))
            break;
        std::string font;
        std::string why;
        if (!compressed_.empty() && !inflater_.Inflate(compressed_, font, kMaxPayloadBytes, &why)) {
            fontErrors_.push_back("font " + std::to_string(i) + ": " + why);
            continue;
        }
        fonts.push_back(std::move(font));
    }
    return true;
}

void TBook::LoadContainer() {
    TStreamer& r = *Reader;
    const int64_t size = r.Size();
    auto fail = [&](const char* what) {
        if (loadError_.empty())
            loadError_ = what;
        loadError_ += " (at byte " + std::to_string(r.Position()) + ")";
    };

    if (size < 4) {
        r.Seek(0);
        return fail("file shorter than its trailer");
    }
    r.Seek(size - 4);
    if (!r.ReadInt32(HeaderOffset))
        return fail("trailer cannot be read");
    if (HeaderOffset < 0 || int64_t{HeaderOffset} + 6 > size)
        return fail("header offset outside the file");
    r.Seek(HeaderOffset);

    char magic[6];
    if (!r.ReadBuffer(magic, 6))
        return fail("header cannot be read");
    if (std::memcmp(magic, kMagic, 6) != 0)
        return fail("no container: the magic differs");

    for (const TFieldDef& field : kContainerFields) {
        if (!FieldPresent(*this, field.Id))
            continue;
        if (!ReadField(field)) {
            if (loadError_.empty())
                loadError_ = std::string(field.Name) + " runs past the end";
            return fail("");
        }
        if (field.Id == TFieldId::ResolutionCode && ResolutionCode != 3) {
            const Resolution res = ResolutionFor(ResolutionCode);
            ScreenWidth = res.width;
            ScreenHeight = res.height;
            ScreenBitsPerPixel = res.bits;
        }
        // Containers with this field set have a layout we do not know.
        if (field.Id == TFieldId::Reserved38 && Reserved38 != 0)
            return fail("unknown container layout (reserved field set)");
    }

    if (const int marked = CodePageFromMark(Reserved3); marked != 0) {
        if (platform::CodePage::Supported(marked))
            markedCodePage_ = std::make_unique<platform::CodePage>(marked);
        else
            g_log("folioquay", G_LOG_LEVEL_WARNING,
                  "%s: the book's code page %d cannot be read here; the locale's is used",
                  BookFile->Path().c_str(), marked);
    }

    int32_t directoryOffset = 0;
    if (!r.ReadInt32(directoryOffset))
        return fail("directory offset runs past the end");
    const int64_t directory = int64_t{HeaderOffset} + directoryOffset;
    if (directoryOffset < 0 || directory > size)
        return fail("directory offset outside the file");
    r.Seek(directory);
    if (!ReadDirectory(directory))
        return fail("directory runs past the end");

    loadError_.clear();
    IsLoaded = true;
}

const platform::CodePage& TBook::TextCodePage() const {
    return markedCodePage_ ? *markedCodePage_ : platform::CodePage::Current();
}

// Reads the directory (entry count, entries, start page) and checks every
// entry against the bytes read. The directory normally ends the container,
// so one read from its start to the trailer takes it whole; otherwise the
// read grows until the directory is complete.
bool TBook::ReadDirectory(int64_t start) {
    const int64_t available = BookFile->Size() - start;
    auto le32 = [this](size_t at) { return LoadLeInt32(directory_.data() + at); };
    unsigned char c[4];
    if (!BookFile->ReadAt(start, c, 4))
        return false;
    const int32_t count = LoadLeInt32(c);
    if (count > 0 && count > available / kMinEntry)
        return false;
    // Known good only once every entry has been checked.
    const size_t entries = count > 0 ? static_cast<size_t>(count) : 0;
    // Paths are seldom longer than 56 bytes; a longer directory is read on.
    directory_.resize(static_cast<size_t>(
        std::min<int64_t>(available, std::max<int64_t>(int64_t{64} * 1024, int64_t{count} * 64))));
    AdviseHugePages(directory_.data(), directory_.size());
    // One read takes the whole directory when it ends the container.
    constexpr size_t kPiece = size_t{1} << 30;
    size_t have = 0;
    size_t at = 4;
    size_t entry = 0;
    size_t firstPath = 0, firstLength = 0;
    for (;;) {
        if (have == directory_.size()) {
            if (static_cast<int64_t>(have) == available)
                return false;
            directory_.resize(static_cast<size_t>(std::min<int64_t>(available, int64_t{2} * have)));
        }
        const size_t piece = std::min(kPiece, directory_.size() - have);
        if (!BookFile->ReadAt(start + static_cast<int64_t>(have), directory_.data() + have, piece))
            return false;
        have += piece;

        while (entry < entries && at + 4 <= have) {
            const int32_t n = le32(at);
            if (n < 0)
                return false;
            if (static_cast<size_t>(n) + 8 > have - at)
                break;
            if (entry == 0) {
                firstPath = at + 4;
                firstLength = static_cast<size_t>(n);
            }
            at += static_cast<size_t>(n) + 8;
            ++entry;
        }
        if (entry == entries && at + 4 <= have) {
            const int32_t n = le32(at);
            if (n < 0)
                return false;
            if (static_cast<size_t>(n) <= have - at - 4) {
                StartPage.assign(directory_.data() + at + 4, static_cast<size_t>(n));
                directory_.resize(at);
                break;
            }
        }
    }
    entryCount_ = entries;
    if (StartPage.empty() && entries > 0)
        StartPage.assign(directory_.data() + firstPath, firstLength);
    // A read that went past the directory (pages stored after it) is given
    // back; a few bytes of slack are not worth a copy.
    if (directory_.capacity() - directory_.size() > directory_.size() / 8 + 4096)
        directory_.shrink_to_fit();
    return true;
}

const std::vector<TPageEntry>& TBook::PageDirectory() const {
    std::call_once(indexOnce_, [this] { BuildIndex(); });
    return entries_;
}

std::string_view TBook::EntryPath(size_t index) const {
    return PathOf(PageDirectory()[index]);
}

std::string_view TBook::PathOf(const TPageEntry& e) const {
    return directory_.view().substr(e.PathStart, e.PathLength);
}

void TBook::BuildIndex() const {
    // The directory was checked when it was read, so the walk needs no
    // bounds checks of its own.
    entries_.reserve(entryCount_);
    size_t at = 4;
    for (size_t i = 0; i < entryCount_; ++i) {
        TPageEntry e;
        e.PathLength = LoadLe32(directory_.data() + at);
        e.PathStart = static_cast<uint32_t>(at + 4);
        at += 4 + e.PathLength;
        e.DataOffset = LoadLeInt32(directory_.data() + at);
        at += 4;
        entries_.push_back(e);
    }

    size_t slots = 16;
    while (slots < entries_.size() * 2)
        slots <<= 1;
    index_.reserve(slots);
    AdviseHugePages(index_.data(), slots * sizeof(TIndexSlot));
    index_.assign(slots, TIndexSlot{});
    const size_t mask = slots - 1;
    const platform::CodePage& cp = TextCodePage();
    for (size_t i = 0; i < entries_.size(); ++i) {
        std::string_view path = PathOf(entries_[i]);
        const uint64_t hash = HashFolded(path, cp);
        const auto tag = static_cast<uint32_t>(hash >> 32);
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            TIndexSlot& s = index_[slot];
            if (s.Entry == 0) {
                s = {tag, entries_[i].PathStart, static_cast<uint32_t>(i + 1)};
                break;
            }
            // An earlier entry that matches keeps its place: the first wins.
            if (s.Tag == tag && cp.EqualsIgnoreCase(PathOf(entries_[s.Entry - 1]), path))
                break;
        }
    }
}

int64_t TBook::FindEntry(std::string_view path) const {
    if (PageDirectory().empty())
        return -1;
    const platform::CodePage& cp = TextCodePage();
    const size_t mask = index_.size() - 1;
    const uint64_t hash = HashFolded(path, cp);
    const auto tag = static_cast<uint32_t>(hash >> 32);
    // The slot holds where the path's bytes start (its length stands just
    // before them), so a lookup touches the slot and the path, nothing else.
    for (size_t slot = hash & mask; index_[slot].Entry != 0; slot = (slot + 1) & mask) {
        const TIndexSlot& s = index_[slot];
        if (s.Tag != tag)
            continue;
        const uint32_t length = LoadLe32(directory_.data() + s.PathStart - 4);
        if (cp.EqualsIgnoreCase(directory_.view().substr(s.PathStart, length), path))
            return static_cast<int64_t>(s.Entry - 1);
    }
    return -1;
}

bool TBook::ExtractEntry(size_t index, TByteBuffer& dest, std::string* error) {
    auto fail = [&](const char* why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    const std::vector<TPageEntry>& entries = PageDirectory();
    if (index >= entries.size())
        return fail("no such entry");
    const int64_t at = int64_t{HeaderOffset} + entries[index].DataOffset;
    unsigned char b[4];
    if (entries[index].DataOffset < 0 || !BookFile->ReadAt(at, b, 4))
        return fail("page stream outside the file");
    const int32_t length = LoadLeInt32(b);
    if (length < 0 || length > BookFile->Size() - at - 4)
        return fail("page stream runs past the end");
    if (length == 0)
        return true;
    pageStream_.resize(static_cast<size_t>(length));
    if (!BookFile->ReadAt(at + 4, pageStream_.data(), pageStream_.size()))
        return fail("page stream cannot be read");
    return inflater_.Inflate(pageStream_.view(), dest, kMaxPageBytes, error);
}

bool TBook::ExtractEntry(size_t index, std::string& dest, std::string* error) {
    TByteBuffer page;
    const bool ok = ExtractEntry(index, page, error);
    dest.append(page.view());
    return ok;
}

bool TBook::ExtractPage(std::string_view path, TByteBuffer& dest) {
    int64_t index = FindEntry(path);
    if (index < 0)
        return false;
    return ExtractEntry(static_cast<size_t>(index), dest);
}

bool TBook::ExtractPage(std::string_view path, std::string& dest) {
    int64_t index = FindEntry(path);
    if (index < 0)
        return false;
    return ExtractEntry(static_cast<size_t>(index), dest);
}

TBook& GetBook() {
    static TBook book;
    return book;
}

} // namespace book
