/*
 * Opens a book by reading the container at the end of its file into settings, pictures, fonts and
 * a page directory. Open drives it all: LoadContainer walks from the file's trailer to the header
 * fields and then to the directory, and ChooseStorageKey uses what was found there to check the
 * signature. ReadField turns each header field into its settings member, with ReadPicture,
 * DecodePicture and ReadFonts taking the bulky ones. They share one reader, whose position must
 * stand exactly at the next field after each step, and two scratch buffers that the next blob
 * overwrites. A shared budget limits what is kept: an item over it is read past and left out,
 * while a malformed field ends the load with loadError_ set.
 */
#include "book/Book.h"

#include "book/CommandNames.h"
#include "book/LittleEndian.h"
#include "book/Signature.h"
#include "platform/CodePage.h"
#include "platform/Log.h"

#include <algorithm>
#include <cstring>
#include <glib.h>
#include <type_traits>

namespace book {
namespace {

// Six bytes with no closing zero, so it has to be compared by length and not as a C string.
constexpr char kMagic[6] = {'K', 'V', 'R', '3', '0', '0'};

// The fewest bytes one list element can take, so that a count can be checked
// against the bytes left before anything is allocated.
constexpr int64_t kMinToolbarButton = 4 + 1;
// Kind, left and top take 12 bytes, and the last four are the least a picture blob takes. With 40
// bytes left, 40 / 16 gives 2, so a count of 3 is refused.
constexpr int64_t kMinSkinButton = 4 + 4 + 4 + 4;

struct Resolution {
    int32_t width, height, bits;
};

// Rows of the resolution table by the code's low seven bits; code 3 itself
// is read from the container and never comes here.
Resolution ResolutionFor(uint8_t code) {
    // The top bit is ignored: 0x86 picks the same row as 6, which is 800 x 600 at 24 bits. A code
    // without a row gives zeros and does not fail the load.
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

} // namespace

// Sets both members together, so that the hint matches the kind; assigning Kind alone would leave
// the old hint behind.
void TToolBarButton::SetKind(uint8_t kind) {
    Kind = kind;
    Hint = std::string(CommandName(kind));
}

TBook::TBook(const std::string& path) {
    Open(path);
}

// The flag is set in the initialiser because Open, run from the body, already decodes the pictures
// and consults it.
TBook::TBook(const std::string& path, bool keepPictureFiles) : keepPictureFiles_(keepPictureFiles) {
    Open(path);
}

// Names are a header field's name or an indexed one such as "ToolbarButtons[2]"; the first match
// wins. The pointer leads into the book's own list, so it must not outlive the book. Null means no
// such picture was kept, which is also the answer when the book was opened without keeping picture
// files.
const std::string* TBook::PictureFile(const std::string& name) const {
    for (const auto& [n, file] : pictureFiles_)
        if (n == name)
            return &file;
    return nullptr;
}

TBook::~TBook() = default;

// The order matters: the reader works on the file that pages_ owns, and the storage key needs the
// offsets and the loaded flag that LoadContainer leaves.
void TBook::Open(const std::string& path) {
    pages_ = std::make_unique<TPageStore>(path);
    reader_ = std::make_unique<TStreamer>(pages_->File());
    LoadContainer();
    ChooseStorageKey();
    for (const std::string& loss : budget_.Losses())
        g_warning("%s: %s", path.c_str(), loss.c_str());
    // A bad font is left out and the book still opens: its author hears why.
    for (const std::string& fault : isLoaded_ ? fontErrors_ : std::vector<std::string>{})
        g_warning("%s: %s (left out)", path.c_str(), fault.c_str());
    // What only loading needed goes: the read-ahead window and the scratch.
    reader_.reset();
    // clear() alone would keep the capacity, and these buffers may have grown to the size of the
    // largest blob.
    compressed_.clear();
    compressed_.shrink_to_fit();
    inflated_.clear();
    inflated_.shrink_to_fit();
}

// True means that loading can go on, not that there is a picture: one left out for lack of room
// also returns true, with the image still empty. False ends the load.
bool TBook::ReadPicture(platform::Image& image, platform::Image::Format format, const std::string& name) {
    if (!reader_->ReadBlob(compressed_))
        return false;
    inflated_.clear();
    std::string why;
    // The cap is also how two failures are told apart below. With 1000 bytes of room left,
    // inflation that fails with 1000 bytes written ran out of room, and the picture is dropped;
    // one that fails at 300 bytes is bad data, and the load fails.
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
        // Example: 101 x 10 without alpha holds 1010 * 4 = 4040 bytes. Its 303-byte rows round up
        // to 304, ten of them add 3040, and the peak is 7080.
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
    // A copy is needed, as bytes is a view into a scratch buffer that the next blob overwrites.
    // Only pictures that decoded get this far.
    if (keepPictureFiles_)
        pictureFiles_.emplace_back(name, std::string(bytes));
    return true;
}

// Reads one header field at the reader's position into its member; false
// when the container cannot be read on (loadError_ may say why).
bool TBook::ReadField(const TFieldDef& field) {
    TStreamer& r = *reader_;
    bool ok = false;
    // The member's type picks the branch at compile time. A bare return inside the lambda leaves
    // ok false unless it was set before, so an early exit counts as a failed read.
    WithField(settings_, field.Id, [&](auto& member) {
        using T = std::remove_cvref_t<decltype(member)>;
        if constexpr (std::is_same_v<T, std::string>) {
            ok = r.ReadString(member);
            // Cut only after the whole string has been read, so the reader stands at the next
            // field however much is dropped.
            if (ok)
                budget_.CutText(member,
                                field.Id == TFieldId::OpeningMessage || field.Id == TFieldId::ClosingMessage);
        } else if constexpr (std::is_same_v<T, bool>) {
            uint8_t b = 0;
            ok = r.ReadByte(b);
            member = b != 0;
        } else if constexpr (std::is_same_v<T, uint8_t>) {
            // The same one-byte member may take a 32-bit code or a single byte in the file.
            // Choosing the wrong one would shift every field after it.
            ok = field.Encoding == TEncoding::Code32 ? r.ReadCode32(member) : r.ReadByte(member);
        } else if constexpr (std::is_same_v<T, int32_t>) {
            ok = r.ReadInt32(member);
        } else if constexpr (std::is_same_v<T, std::array<uint8_t, 8>>) {
            ok = r.ReadBuffer(member.data(), member.size());
        } else if constexpr (std::is_same_v<T, TRect>) {
            // The && chain fixes the order of the four reads and stops at the first that fails.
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
            // Dividing the bytes left avoids the overflow that multiplying the count could bring.
            // With 14 bytes left, 14 / 5 gives 2, so 3 buttons are refused. A count of zero or
            // less skips the loop and gives an empty list.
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
                // The budget may have left the bitmap out, so the flag is lowered to match: a kept
                // button with HasBitmap set does have a picture.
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
                    // Skin buttons have no bitmap flag; the blob follows each one and must be read
                    // past even when the button is dropped.
                    if (!r.ReadBlob(compressed_))
                        return;
                    continue;
                }
                if (!ReadPicture(button->Image, platform::Image::Format::Png,
                                 "SkinButtons[" + std::to_string(i) + "]"))
                    return;
                // Kept even if the budget left its picture out, so Image may be empty here.
                member.push_back(std::move(button));
            }
            ok = true;
        } else {
            // The condition depends on T, so it fails the build only when a settings member has a
            // type without a branch above.
            static_assert(sizeof(T) == 0, "a field kind the reader does not know");
        }
    });
    return ok;
}

// A bad font is left out and the next one read; a font that runs past the
// end of the file ends the list, and the fields after it decide.
bool TBook::ReadFonts(std::vector<std::string>& fonts) {
    TStreamer& r = *reader_;
    int32_t fontCount = 0;
    if (!r.ReadInt32(fontCount))
        return false;
    // The count needs no check against the bytes left: each round starts by reading a length, and
    // the first read that fails ends the loop.
    for (int32_t i = 0; i < fontCount; ++i) {
        int32_t length = 0;
        if (!r.ReadInt32(length))
            break;
        if (length < 0) {
            fontErrors_.push_back("font " + std::to_string(i) + ": negative length");
            continue;
        }
        // Checked before the resize, so a false length cannot ask for more memory than the file
        // has bytes left.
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
        // A font of length zero skips inflation and is added as an empty string.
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

// Example: in a 1000-byte file the trailer at 996 holds 700, so the header starts at 700. If the
// directory offset after the fields is 200, the directory starts at 900, as that offset counts
// from the header.
void TBook::LoadContainer() {
    TStreamer& r = *reader_;
    const int64_t size = r.Size();
    // Keeps a more exact message that is already there and uses its own only when there is none.
    // The byte it adds is the reader's position, so the reader must stand at the fault when this
    // is called.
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
    int32_t headerOffset = 0;
    if (!r.ReadInt32(headerOffset))
        return fail("trailer cannot be read");
    headerOffset_ = headerOffset;
    // Widened to 64 bits before adding the magic's six bytes, since an offset near the 32-bit
    // limit would overflow.
    if (headerOffset < 0 || int64_t{headerOffset} + 6 > size)
        return fail("header offset outside the file");
    r.Seek(headerOffset);

    char magic[6];
    if (!r.ReadBuffer(magic, 6))
        return fail("header cannot be read");
    if (std::memcmp(magic, kMagic, 6) != 0)
        return fail("no container: the magic differs");
    // Stays true if a later step fails, which tells a damaged book from a file that carries none.
    carriesContainer_ = true;

    TBookSettings& b = settings_;
    // Fields are read in table order, and whether one is present is judged from the settings read
    // so far. Moving a row can therefore change how all later bytes are understood.
    for (const TFieldDef& field : kContainerFields) {
        if (!FieldPresent(b, field.Id))
            continue;
        if (field.Id == TFieldId::Reserved59)
            signatureAt_ = r.Position() + 4;
        if (!ReadField(field)) {
            if (loadError_.empty())
                loadError_ = std::string(field.Name) + " runs past the end";
            return fail("");
        }
        if (field.Id == TFieldId::ResolutionCode && b.ResolutionCode != 3) {
            const Resolution res = ResolutionFor(b.ResolutionCode);
            b.ScreenWidth = res.width;
            b.ScreenHeight = res.height;
            b.ScreenBitsPerPixel = res.bits;
        }
        // Containers with this field set have a layout we do not know.
        if (field.Id == TFieldId::Reserved38 && b.Reserved38 != 0)
            return fail("unknown container layout (reserved field set)");
    }

    // Settled before the directory is opened, which is handed this code page, or null when there
    // is no mark or it is not supported.
    if (const int marked = CodePageFromMark(b.Reserved3); marked != 0) {
        if (platform::CodePage::Supported(marked))
            markedCodePage_ = std::make_unique<platform::CodePage>(marked);
        else
            g_warning("%s: the book's code page %d cannot be read here; the locale's is used",
                      pages_->File().Path().c_str(), marked);
    }

    int32_t directoryOffset = 0;
    if (!r.ReadInt32(directoryOffset))
        return fail("directory offset runs past the end");
    const int64_t directory = int64_t{headerOffset} + directoryOffset;
    if (directoryOffset < 0 || directory > size)
        return fail("directory offset outside the file");
    r.Seek(directory);
    std::string fault;
    int64_t faultAt = directory;
    if (!pages_->OpenDirectory(headerOffset, directory, markedCodePage_.get(), b.StartPage, fault, faultAt)) {
        // The fault is said where it was met.
        r.Seek(faultAt);
        // If the directory gave no reason of its own, this stays empty and fail puts in the
        // general text.
        loadError_ = std::move(fault);
        return fail("directory runs past the end");
    }

    loadError_.clear();
    isLoaded_ = true;
}

// A signature that holds gives a key made from the book's GUID and public key, without the path,
// so it stays the same when the file is moved or renamed. Otherwise the key depends on the path.
// Text that does not parse as a signature leads there silently; one that parses but does not hold
// is logged.
void TBook::ChooseStorageKey() {
    const std::string& guid = settings_.BookGuid;
    TPublicKey key{};
    TSignatureBytes signature{};
    if (isLoaded_ && ParseSignatureText(settings_.Reserved59, key, signature)) {
        const TFileStream& file = pages_->File();
        // The range runs from the header up to the four-byte trailer: 700 to 996 in a 1000-byte
        // file whose header is at 700.
        const std::optional<TContainerDigest> digest =
            ContainerDigest(file, headerOffset_, file.Size() - 4, signatureAt_);
        if (digest && SignatureHolds(*digest, key, signature)) {
            signed_ = true;
            storageKey_ = SignedStorageKey(guid, key);
            return;
        }
        g_warning("%s: the book's signature does not hold for its contents; its pages' storage is kept "
                  "under the book file's name",
                  Path().c_str());
    }
    storageKey_ = FileStorageKey(guid, Path());
}

// Falls back to the locale's code page when the book has no usable mark. A marked page belongs to
// the book, so the reference must not outlive it.
const platform::CodePage& TBook::TextCodePage() const {
    return markedCodePage_ ? *markedCodePage_ : platform::CodePage::Current();
}

// Without an argument the running program's own file is the book. That can work because the
// container is found from the end of the file, whatever stands before the header.
std::string BookPathFromArguments(int argc, const char* const* argv) {
    return argc > 1 && argv[1] != nullptr ? std::string(argv[1]) : std::string("/proc/self/exe");
}

} // namespace book
