#include "book/Book.h"

#include "book/CommandNames.h"
#include "book/LittleEndian.h"
#include "platform/CodePage.h"
#include "platform/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <glib.h>
#include <optional>
#include <random>
#include <system_error>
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
// Page stream bytes read at a time when every page is checked.
constexpr size_t kCheckBlock = size_t{16} << 20;
// A book with this many entries has its index built by a thread of its own
// when PrepareIndex asks; a smaller one builds it at the first lookup.
constexpr size_t kIndexThreadEntries = 65536;

// A window over the directory in the file: the bytes at a directory place,
// read a large block at a time as a walk moves on.
class DirectoryWindow {
public:
    DirectoryWindow(const TFileStream& file, int64_t start, uint64_t limit)
        : file_(file), start_(start), limit_(limit) {}

    // The len bytes at directory place pos, or null when they run past the
    // limit or cannot be read (Fault says which).
    const char* At(uint64_t pos, size_t len) {
        if (pos >= have_ && pos + len <= have_ + buffer_.size())
            return buffer_.data() + (pos - have_);
        readError_ = 0;
        if (pos > limit_ || len > limit_ - pos)
            return nullptr;
        const auto want =
            static_cast<size_t>(std::min<uint64_t>(std::max(len, kDirectoryBlock), limit_ - pos));
        buffer_.resize(want);
        errno = 0;
        if (!file_.ReadAt(start_ + static_cast<int64_t>(pos), buffer_.data(), want)) {
            // No errno: the file ended before the size it had when opened.
            readError_ = errno != 0 ? errno : EIO;
            buffer_.clear();
            return nullptr;
        }
        have_ = pos;
        return buffer_.data();
    }

    // Why the last At that gave null did: past the end, or the system's
    // reason the file could not be read.
    std::string Fault() const {
        return readError_ == 0 ? std::string("runs past the end")
                               : std::string("cannot be read: ") + std::strerror(readError_);
    }

private:
    const TFileStream& file_;
    int64_t start_;
    uint64_t limit_;
    TByteBuffer buffer_;
    uint64_t have_ = 0;
    int readError_ = 0;
};

// Walks `entries` entries from directory place 4, calling
// fn(place, path, dataOffset) for each; returns the place after the last
// one, or nothing when an entry is damaged or runs past the limit. A fault
// is described in `fault` (when given), with its directory place in `place`.
template <typename Fn>
std::optional<uint64_t> WalkDirectory(DirectoryWindow& window, size_t entries, Fn&& fn,
                                      std::string* fault = nullptr, uint64_t* place = nullptr) {
    uint64_t at = 4;
    auto fail = [&](size_t i, const std::string& why) -> std::optional<uint64_t> {
        if (fault != nullptr)
            *fault = "directory entry " + std::to_string(i + 1) + " of " + std::to_string(entries) + " " + why;
        if (place != nullptr)
            *place = at;
        return std::nullopt;
    };
    for (size_t i = 0; i < entries; ++i) {
        const char* head = window.At(at, 4);
        if (head == nullptr)
            return fail(i, window.Fault());
        const int32_t n = LoadLeInt32(head);
        if (n < 0)
            return fail(i, "has a negative path length");
        const char* entry = window.At(at, static_cast<size_t>(n) + 8);
        if (entry == nullptr)
            return fail(i, window.Fault());
        fn(at, std::string_view(entry + 4, static_cast<size_t>(n)), LoadLeInt32(entry + 4 + n));
        at += static_cast<uint64_t>(n) + 8;
    }
    return at;
}

} // namespace

void TToolBarButton::SetKind(uint8_t kind) {
    Kind = kind;
    Hint = std::string(CommandName(kind));
}

TBook::TBook(const std::string& path) {
    Open(path);
}

TBook::TBook(const std::string& path, bool keepPictureFiles) : keepPictureFiles_(keepPictureFiles) {
    Open(path);
}

const std::string* TBook::PictureFile(const std::string& name) const {
    for (const auto& [n, file] : pictureFiles_)
        if (n == name)
            return &file;
    return nullptr;
}

TBook::~TBook() {
    // A book closed while its index is still being built stops the build.
    closing_ = true;
    if (indexThread_.joinable())
        indexThread_.join();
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

void TBook::Open(const std::string& path) {
    BookFile = std::make_unique<TFileStream>(path);
    Reader = std::make_unique<TStreamer>(*BookFile);
    IsLoaded = false;
    LoadContainer();
    for (const std::string& loss : budget_.Losses())
        g_log("folioquay", G_LOG_LEVEL_WARNING, "%s: %s", path.c_str(), loss.c_str());
    // A bad font is left out and the book still opens: its author hears why.
    for (const std::string& fault : IsLoaded ? fontErrors_ : std::vector<std::string>{})
        g_log(platform::kLogDomain, G_LOG_LEVEL_WARNING, "%s: %s (left out)", path.c_str(), fault.c_str());
    compressed_.clear();
    compressed_.shrink_to_fit();
    inflated_.clear();
    inflated_.shrink_to_fit();
    char identity[64];
    std::snprintf(identity, sizeof identity, "%llx-%llx", static_cast<unsigned long long>(BookFile->Size()),
                  static_cast<unsigned long long>(BookFile->Modified()));
    fileIdentity_ = identity;
}

void TBook::PrepareIndex() {
    // The reader's first page is asked for long after this (the window and
    // the web view start first): a large book's index is made meanwhile, so
    // the first page does not wait for it.
    if (!IsLoaded || entryCount_ < kIndexThreadEntries || indexThread_.joinable())
        return;
    try {
        indexThread_ = std::thread([this] {
            try {
                EnsureIndex();
            } catch (const TIndexAbandoned&) {
                // The book is closing: nobody looks a page up any more.
            } catch (...) {
                // Out of memory: a later lookup (if any) builds it again.
                g_log(platform::kLogDomain, G_LOG_LEVEL_DEBUG, "the page index is left to the first lookup: %s",
                      platform::CaughtText());
            }
        });
    } catch (const std::system_error& e) {
        // No thread to be had: the first lookup builds it.
        g_log(platform::kLogDomain, G_LOG_LEVEL_DEBUG, "no thread for the page index, left to the first lookup: %s",
              e.what());
    }
}

bool TBook::ReadPicture(platform::Image& image, platform::Image::Format format, const std::string& name) {
    if (!Reader->ReadBlob(compressed_))
        return false;
    inflated_.clear();
    std::string why;
    const size_t cap = std::min(kMaxPayloadBytes, budget_.PictureRoom());
    if (!compressed_.empty() && !inflater_.Inflate(compressed_, inflated_, cap, &why)) {
        // The book's pictures have used up their room: this one is left out.
        if (cap < kMaxPayloadBytes && inflated_.size() >= cap) {
            budget_.DropPicture();
            return true;
        }
        loadError_ = "picture: " + why;
        return false;
    }
    return DecodePicture(image, format, inflated_, "picture: ", name);
}

// Decodes a picture whose pixels fit the book's budget; one that does not
// fit is left out (the image stays empty) and loading goes on.
bool TBook::DecodePicture(platform::Image& image, platform::Image::Format format, std::string_view bytes,
                          const char* what, const std::string& name) {
    if (!budget_.TakePictureStream(bytes.size())) {
        budget_.DropPicture();
        return true;
    }
    // A size over the pixel limit, or none, is the decoder's refusal below.
    const auto size = platform::Image::StatedSize(format, bytes);
    if (size && size->Pixels() <= platform::kMaxPicturePixels) {
        const int64_t held = size->Pixels() * 4;
        // Rows without alpha are decoded at 3 bytes a pixel, then widened.
        const int64_t peak = held + (size->Alpha ? 0 : size->Height * ((size->Width * 3 + 3) & ~int64_t{3}));
        if (!budget_.TakePixels(peak, held)) {
            budget_.DropPicture();
            return true;
        }
    }
    std::string why;
    if (!image.Load(format, bytes, &why)) {
        loadError_ = what + why;
        return false;
    }
    if (keepPictureFiles_)
        pictureFiles_.emplace_back(name, std::string(bytes));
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
            if (ok)
                budget_.CutText(member,
                                field.Id == TFieldId::OpeningMessage || field.Id == TFieldId::ClosingMessage);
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
                ok = ReadPicture(member, platform::Image::Format::Png, std::string(field.Name));
                return;
            }
            // The icon: its flag, then the icon file, not compressed.
            uint8_t hasIcon = 0;
            if (!r.ReadByte(hasIcon))
                return;
            ok = hasIcon == 0 ||
                 (r.ReadBlob(compressed_) && DecodePicture(member, platform::Image::Format::Ico, compressed_,
                                                           "icon: ", std::string(field.Name)));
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
                // Buttons past the book's number are read over, not decoded.
                if (!budget_.TakeButton()) {
                    if (button->HasBitmap && !r.ReadBlob(compressed_))
                        return;
                    continue;
                }
                if (button->HasBitmap && !ReadPicture(button->Bitmap, platform::Image::Format::Bmp,
                                                      "ToolbarButtons[" + std::to_string(i) + "]"))
                    return;
                button->HasBitmap = button->HasBitmap && !button->Bitmap.Empty();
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
                if (!budget_.TakeButton()) {
                    if (!r.ReadBlob(compressed_))
                        return;
                    continue;
                }
                if (!ReadPicture(button->Image, platform::Image::Format::Png,
                                 "SkinButtons[" + std::to_string(i) + "]"))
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
        // Fonts past the book's room are read over, not inflated.
        if (!budget_.FontFits()) {
            budget_.DropFont();
            continue;
        }
        std::string font;
        std::string why;
        const size_t cap = std::min(kMaxPayloadBytes, budget_.FontRoom());
        if (!compressed_.empty() && !inflater_.Inflate(compressed_, font, cap, &why)) {
            if (cap < kMaxPayloadBytes && font.size() >= cap)
                budget_.DropFont();
            else
                fontErrors_.push_back("font " + std::to_string(i) + ": " + why);
            continue;
        }
        budget_.TakeFont(font.size());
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

// Reads the directory (entry count, entries, start page) in large blocks and
// checks every entry; nothing of it is kept but where it is and its size.
// A fault is said in the load error, the reader left at its place.
bool TBook::ReadDirectory(int64_t start) {
    auto fault = [&](uint64_t place, std::string why) {
        Reader->Seek(start + static_cast<int64_t>(place));
        loadError_ = std::move(why);
        return false;
    };
    const int64_t available = BookFile->Size() - start;
    DirectoryWindow window(*BookFile, start, static_cast<uint64_t>(std::max<int64_t>(available, 0)));
    const char* c = window.At(0, 4);
    if (c == nullptr)
        return fault(0, "directory entry count " + window.Fault());
    const int32_t count = LoadLeInt32(c);
    if (count > 0 && count > available / kMinEntry)
        return fault(0, "directory entry count " + std::to_string(count) + " is more than the file can hold");
    const size_t entries = count > 0 ? static_cast<size_t>(count) : 0;
    std::string why;
    uint64_t place = 0;
    const std::optional<uint64_t> end =
        WalkDirectory(window, entries, [](uint64_t, std::string_view, int32_t) {}, &why, &place);
    if (!end)
        return fault(place, why);
    // Directory places are kept in 32 bits.
    if (*end > UINT32_MAX)
        return fault(*end, "directory larger than 4 GiB");
    const char* head = window.At(*end, 4);
    if (head == nullptr)
        return fault(*end, "start page " + window.Fault());
    const int32_t n = LoadLeInt32(head);
    if (n < 0)
        return fault(*end, "start page has a negative length");
    const char* startPage = window.At(*end + 4, static_cast<size_t>(n));
    if (startPage == nullptr)
        return fault(*end, "start page " + window.Fault());
    StartPage.assign(startPage, static_cast<size_t>(n));
    directoryStart_ = start;
    directoryBytes_ = *end;
    entryCount_ = entries;
    if (StartPage.empty() && entries > 0) {
        // The first entry's path, read again: it was seen long ago.
        std::string path;
        if (!ReadEntry(4, &path, nullptr))
            return fault(4, "directory entry 1 cannot be read again");
        StartPage = std::move(path);
    }
    return true;
}

bool TBook::ReadEntry(uint32_t entry, std::string* path, int32_t* dataOffset, size_t expectedLength) const {
    if (entry < 4 || entry >= directoryBytes_)
        return false;
    // One read takes the length, a path of the expected length and the
    // offset; a path of another length takes a second read.
    thread_local std::string bytes;
    const int64_t at = directoryStart_ + entry;
    const int64_t left = directoryStart_ + static_cast<int64_t>(directoryBytes_) - at;
    bytes.resize(static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(expectedLength) + 8)));
    if (bytes.size() < 8 || !BookFile->ReadAt(at, bytes.data(), bytes.size()))
        return false;
    const int32_t n = LoadLeInt32(bytes.data());
    if (n < 0 || static_cast<int64_t>(n) + 8 > left)
        return false;
    if (static_cast<size_t>(n) + 8 > bytes.size()) {
        bytes.resize(static_cast<size_t>(n) + 8);
        if (!BookFile->ReadAt(at, bytes.data(), bytes.size()))
            return false;
    }
    if (path != nullptr)
        path->assign(bytes.data() + 4, static_cast<size_t>(n));
    if (dataOffset != nullptr)
        *dataOffset = LoadLeInt32(bytes.data() + 4 + n);
    return true;
}

void TBook::EnsureIndex() const {
    std::call_once(indexOnce_, [this] { BuildIndex(); });
}

void TBook::BuildIndex() const {
    size_t slots = 16;
    while (slots < entryCount_ + entryCount_ / 3)
        slots <<= 1;
    std::vector<TIndexSlot> index;
    index.reserve(slots);
    AdviseHugePages(index.data(), slots * sizeof(TIndexSlot));
    index.assign(slots, TIndexSlot{});
    const size_t mask = slots - 1;
    DirectoryWindow window(*BookFile, directoryStart_, directoryBytes_);
    const platform::CodePage& cp = TextCodePage();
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
    (void)WalkDirectory(window, entryCount_, [&](uint64_t place, std::string_view path, int32_t) {
        if (closing_.load(std::memory_order_relaxed))
            throw TIndexAbandoned();
        FoldPagePath(cp, path, folded);
        const uint64_t hash = HashFolded(folded);
        __builtin_prefetch(&index[hash & mask], 1);
        pending[waiting++] = {hash, static_cast<uint32_t>(place)};
        if (waiting == kBatch)
            flush();
    });
    flush();
    index_ = std::move(index);
}

std::optional<TPageRef> TBook::Lookup(std::string_view path) const {
    if (entryCount_ == 0)
        return std::nullopt;
    EnsureIndex();
    thread_local std::string folded, candidate, candidateFolded;
    FoldPagePath(TextCodePage(), path, folded);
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
        FoldPagePath(TextCodePage(), candidate, candidateFolded);
        if (candidateFolded == folded)
            return TPageRef{s.Entry, dataOffset};
    }
    return std::nullopt;
}

const std::vector<uint32_t>& TBook::EntryOffsets() const {
    std::call_once(offsetsOnce_, [this] {
        std::vector<uint32_t> offsets;
        offsets.reserve(entryCount_);
        DirectoryWindow window(*BookFile, directoryStart_, directoryBytes_);
        (void)WalkDirectory(window, entryCount_, [&](uint64_t place, std::string_view, int32_t) {
            offsets.push_back(static_cast<uint32_t>(place));
        });
        entryOffsets_ = std::move(offsets);
    });
    return entryOffsets_;
}

int64_t TBook::FindEntry(std::string_view path) const {
    const std::optional<TPageRef> found = Lookup(path);
    if (!found)
        return -1;
    const std::vector<uint32_t>& offsets = EntryOffsets();
    const auto at = std::lower_bound(offsets.begin(), offsets.end(), found->Entry);
    return at != offsets.end() && *at == found->Entry ? at - offsets.begin() : -1;
}

std::string TBook::EntryPath(size_t index) const {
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

bool TBook::ExtractRef(const TPageRef& page, TByteBuffer& dest, std::string* error) {
    int64_t at = 0;
    uint32_t length = 0;
    if (!PageStream(*BookFile, HeaderOffset, page.DataOffset, at, length, error))
        return false;
    if (length == 0)
        return true;
    ThreadScratch& scratch = Scratch();
    scratch.Stream.resize(length);
    bool ok = BookFile->ReadAt(at, scratch.Stream.data(), length);
    if (!ok && error != nullptr)
        *error = "page stream cannot be read";
    if (ok)
        ok = scratch.Inflater.Inflate(scratch.Stream.view(), dest, kMaxPageBytes, error);
    if (scratch.Stream.capacity() > kKeptStreamBytes)
        scratch.Stream = TByteBuffer();
    return ok;
}

TSharedPage TBook::SharePage(const TPageRef& page, bool& tooLarge, std::string* error) {
    tooLarge = false;
    if (TSharedPage kept = cache_.Find(page.Entry))
        return kept;
    int64_t at = 0;
    uint32_t length = 0;
    if (!PageStream(*BookFile, HeaderOffset, page.DataOffset, at, length, error))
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
        if (!BookFile->ReadAt(at, scratch.Stream.data(), length)) {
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

std::unique_ptr<TPageStream> TBook::OpenPageStream(const TPageRef& page, std::string* error) {
    int64_t at = 0;
    uint32_t length = 0;
    if (!PageStream(*BookFile, HeaderOffset, page.DataOffset, at, length, error))
        return nullptr;
    // A page is sent with its length, so the view can tell a page cut off
    // from a whole one: the first time, it is inflated once without being
    // kept, which also finds a damaged or oversized page before anything
    // is sent.
    std::optional<uint64_t> size = pageSizes_.Find(page.Entry);
    if (!size) {
        TPageStream pass(*BookFile, at, length);
        constexpr size_t kPassBlock = size_t{256} * 1024;
        const auto block = std::make_unique_for_overwrite<char[]>(kPassBlock);
        for (int64_t n; (n = pass.Read(block.get(), kPassBlock, error)) != 0;)
            if (n < 0)
                return nullptr;
        size = pass.Delivered();
        pageSizes_.Insert(page.Entry, *size);
    }
    auto stream = std::make_unique<TPageStream>(*BookFile, at, length);
    stream->Expect(*size);
    return stream;
}

bool TBook::ExtractEntry(size_t index, TByteBuffer& dest, std::string* error) {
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

bool TBook::ExtractEntry(size_t index, std::string& dest, std::string* error) {
    TByteBuffer page;
    const bool ok = ExtractEntry(index, page, error);
    dest.append(page.view());
    return ok;
}

bool TBook::ExtractPage(std::string_view path, TByteBuffer& dest) {
    try {
        const std::optional<TPageRef> page = Lookup(path);
        return page && ExtractRef(*page, dest);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool TBook::ExtractPage(std::string_view path, std::string& dest) {
    TByteBuffer page;
    const bool ok = ExtractPage(path, page);
    dest.append(page.view());
    return ok;
}

std::vector<std::pair<size_t, std::string>> TBook::CheckPages() {
    // Pages in the order they lie in the file, so the reads run forward.
    std::vector<std::pair<int64_t, size_t>> order;
    order.reserve(entryCount_);
    {
        DirectoryWindow window(*BookFile, directoryStart_, directoryBytes_);
        size_t number = 0;
        (void)WalkDirectory(window, entryCount_, [&](uint64_t, std::string_view, int32_t dataOffset) {
            order.emplace_back(int64_t{HeaderOffset} + dataOffset, number++);
        });
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<size_t, std::string>> damaged;
    TInflater inflater;
    TByteBuffer block, page;
    int64_t blockStart = 0;
    const int64_t size = BookFile->Size();
    // The bytes [at, at + n) of the file, from the current block or a new
    // one read from at on.
    auto bytesAt = [&](int64_t at, size_t n) -> const char* {
        if (at < 0 || at > size || static_cast<int64_t>(n) > size - at)
            return nullptr;
        if (at >= blockStart &&
            at + static_cast<int64_t>(n) <= blockStart + static_cast<int64_t>(block.size()))
            return block.data() + (at - blockStart);
        block.resize(static_cast<size_t>(std::min<int64_t>(std::max(n, kCheckBlock), size - at)));
        if (!BookFile->ReadAt(at, block.data(), block.size())) {
            block.clear();
            return nullptr;
        }
        blockStart = at;
        return block.data();
    };
    for (const auto& [at, number] : order) {
        const char* head = at - HeaderOffset >= 0 ? bytesAt(at, 4) : nullptr;
        if (head == nullptr) {
            damaged.emplace_back(number, "page stream outside the file");
            continue;
        }
        const int32_t n = LoadLeInt32(head);
        const char* stream = n >= 0 ? bytesAt(at + 4, static_cast<size_t>(n)) : nullptr;
        if (stream == nullptr) {
            damaged.emplace_back(number, "page stream runs past the end");
            continue;
        }
        if (n == 0)
            continue;
        page.clear();
        std::string why;
        if (!inflater.Inflate(std::string_view(stream, static_cast<size_t>(n)), page, kMaxPageBytes, &why))
            damaged.emplace_back(number, std::move(why));
        // A huge page's buffer is not kept for the small ones after it.
        if (page.capacity() > kCheckBlock)
            page = TByteBuffer();
    }
    std::sort(damaged.begin(), damaged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return damaged;
}

std::string BookPathFromArguments(int argc, const char* const* argv) {
    return argc > 1 && argv[1] != nullptr ? std::string(argv[1]) : std::string("/proc/self/exe");
}

} // namespace book
