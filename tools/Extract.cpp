#include "tools/Extract.h"

#include "book/CommandNames.h"
#include "book/Fields.h"
#include "platform/CodePage.h"
#include "platform/Translation.h"
#include "tools/BookWalk.h"
#include "tools/Settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace tools {
namespace {

// Thrown by WriteNew and MakeFolders and caught at the end of Extract, where it becomes a message
// and the result 2.
struct ExtractError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An open file descriptor, closed with the object.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// What stands at name in the folder, for a message: "a page", "a folder",
// "a link", ...
std::string WhatIsThere(int folder, const char* name) {
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return "nothing";
    if (S_ISLNK(st.st_mode))
        return "a link";
    if (S_ISDIR(st.st_mode))
        return "a folder";
    if (S_ISREG(st.st_mode))
        return "a file";
    return "something that is no file";
}

// The folder name inside the folder parent, made when missing, opened
// without following a link; it must be the user's own. Empty with why set
// when it cannot be.
Fd OpenFolder(int parent, const std::string& name, std::string& why) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
        why = "cannot make the folder " + name + ": " + std::strerror(errno);
        return Fd();
    }
    Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) {
        const int error = errno;
        why = error == ENOTDIR || error == ELOOP
                  ? "the folder " + name + " is " + WhatIsThere(parent, name.c_str())
                  : "cannot open the folder " + name + ": " + std::strerror(error);
        return Fd();
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || st.st_uid != ::geteuid()) {
        why = "the folder " + name + " belongs to another user";
        return Fd();
    }
    return fd;
}

// Writes a new file name in the folder; never through a link, never over
// a file already there. Returns why it could not (empty: it was written);
// a file begun is removed again.
std::string WriteNew(int folder, const std::string& name, std::string_view bytes) {
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST) {
            const std::string there = WhatIsThere(folder, name.c_str());
            return there == "a file"     ? "an earlier page has the same name"
                   : there == "a folder" ? "a folder of that name holds other pages"
                                         : "cannot create " + name + ": " + there + " has that name";
        }
        return "cannot create " + name + ": " + std::strerror(error);
    }
    size_t done = 0;
    std::string why;
    while (done < bytes.size() && why.empty()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            why = "cannot write " + name + ": " + std::strerror(n < 0 ? errno : EIO);
        else
            done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && why.empty())
        why = "cannot write " + name + ": " + std::strerror(errno);
    if (!why.empty())
        (void)::unlinkat(folder, name.c_str(), 0);
    return why;
}

// The folders of the pages, opened one below the other from the pages
// folder and kept open while the pages that follow share them: a name
// that swaps a folder for a link or another user's folder meets the
// descriptor it was opened by, never the new one.
class FolderChain {
public:
    explicit FolderChain(Fd root) : root_(std::move(root)) {}
    int Root() const { return root_.Get(); }

    // The folder of the parts (each a folder name) below the root; -1 with
    // why set when one cannot be made or opened.
    int Open(const std::vector<std::string_view>& parts, std::string& why) {
        size_t same = 0;
        while (same < open_.size() && same < parts.size() && open_[same].first == parts[same])
            ++same;
        open_.resize(same);
        for (size_t i = same; i < parts.size(); ++i) {
            Fd fd = OpenFolder(i == 0 ? root_.Get() : open_.back().second.Get(), std::string(parts[i]), why);
            if (!fd.Valid())
                return -1;
            open_.emplace_back(std::string(parts[i]), std::move(fd));
        }
        return parts.empty() ? root_.Get() : open_.back().second.Get();
    }

private:
    Fd root_;
    std::vector<std::pair<std::string, Fd>> open_;
};

// The folder names of a relative path, and its last part.
std::vector<std::string_view> Parts(std::string_view relative, std::string_view& leaf) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    for (size_t slash; (slash = relative.find('/', at)) != std::string_view::npos; at = slash + 1)
        parts.push_back(relative.substr(at, slash - at));
    leaf = relative.substr(at);
    return parts;
}

// DIR made here, or an empty folder of the user's that no other user may
// write to, opened without following a link. Throws with the reason when
// it cannot be used.
Fd OpenTarget(const fs::path& dir) {
    const std::string name = dir.string();
    std::error_code ec;
    if (dir.has_parent_path() && !dir.parent_path().empty())
        fs::create_directories(dir.parent_path(), ec);
    const bool made = ::mkdir(dir.c_str(), 0755) == 0;
    if (!made && errno != EEXIST)
        throw ExtractError(
            platform::Format(platform::Tr("cannot make the folder %s: %s"), name, std::strerror(errno)));
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) {
        const int error = errno;
        throw ExtractError(error == ENOTDIR || error == ELOOP
                               ? platform::Format(platform::Tr("%s exists and is not an empty folder"), name)
                               : name + ": " + std::strerror(error));
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        throw ExtractError(name + ": " + std::strerror(errno));
    if (st.st_uid != ::geteuid())
        throw ExtractError(platform::Format(
            platform::Tr("%s belongs to another user (uid %s): unpack into a folder of your own"), name,
            st.st_uid));
    if (made) {
        // As the umask left it, but no one else writes in it.
        (void)::fchmod(fd.Get(), st.st_mode & 07755);
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
        throw ExtractError(platform::Format(
            platform::Tr("%s may be written by other users (mode %s): chmod go-w it first"), name, mode));
    }
    DIR* listing = ::fdopendir(::dup(fd.Get()));
    if (listing == nullptr)
        throw ExtractError(name + ": " + std::strerror(errno));
    bool empty = true;
    while (const dirent* e = ::readdir(listing))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            empty = false;
    ::closedir(listing);
    if (!empty)
        throw ExtractError(platform::Format(platform::Tr("%s exists and is not an empty folder"), name));
    return fd;
}

// Why a page name cannot be a file below the folder; empty when it can.
std::string UnsafeName(std::string_view name) {
    if (name.empty() || name[0] != '/')
        return "it does not begin with \"/\"";
    // The system calls take C strings, so the path would end early at the NUL.
    if (name.find('\0') != std::string_view::npos)
        return "it holds a NUL byte";
    size_t at = 1;
    // The test is <= so that a trailing slash shows up as an empty last part: in "/a/" the second
    // round starts at 3, the size, and finds nothing there.
    while (at <= name.size()) {
        size_t end = name.find('/', at);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(at, end - at);
        if (part.empty())
            return "it has an empty folder name (\"//\") or ends with \"/\"";
        if (part == "." || part == "..")
            return "it has a \"" + std::string(part) + "\" folder";
        at = end + 1;
    }
    return {};
}

// A name as it can stand in a message: control bytes as \xNN.
std::string Printable(std::string_view name) {
    // Page names come from the book and go to a terminal, where an escape byte could start a
    // control sequence; 0x1B is printed as \x1B. Bytes from 0x80 up pass, which keeps UTF-8
    // readable.
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Converts before escaping, so the escapes are applied to the UTF-8 text that book.ini will hold.
std::string Escaped(const platform::CodePage& cp, std::string_view stored) {
    return EscapeValue(cp.ToUtf8(stored));
}

class IniWriter {
public:
    IniWriter(const book::TBook& b, int root, std::vector<std::string>& notes)
        : b_(b), cp_(b.TextCodePage()), root_(root), notes_(notes) {}

    void Field(const book::TFieldDef& field) {
        if (!book::FieldPresent(b_.Settings(), field.Id))
            return;
        key_ = std::string(field.SettingKey);
        // The member's own type picks the Write overload below. The key has to be set before this
        // call, because Line and the notes read it from key_.
        book::WithField(b_.Settings(), field.Id, [&](const auto& member) { Write(field, member); });
    }

    std::string Text() const { return out_.str(); }
    // Lets Extract put the header and StartPage into the same stream, in order with the field
    // lines.
    std::ostringstream& Out() { return out_; }

private:
    void Line(const std::string& value) { out_ << key_ << "=" << value << "\n"; }

    std::string Art(const std::string& name, std::string_view bytes) {
        std::string why;
        if (!art_.Valid() && !(art_ = OpenFolder(root_, "art", why)).Valid())
            throw ExtractError(why);
        why = WriteNew(art_.Get(), name, bytes);
        if (!why.empty())
            throw ExtractError("art/" + name + ": " + why);
        return "art/" + name;
    }

    // A command without a name is kept as its number, so no button is lost.
    static std::string Kind(uint8_t kind) {
        const std::string_view name = book::CommandName(kind);
        return name.empty() ? std::to_string(kind) : std::string(name);
    }

    void Write(const book::TFieldDef& field, const std::string& text) {
        // The code-page mark is the packer's own, written again from CodePage.
        if (field.Id == book::TFieldId::Reserved3 && book::CodePageFromMark(text) != 0)
            return;
        // U+FFFD in the converted text marks a byte without a character. The line is still
        // written; the note tells that it differs from the stored bytes.
        if (cp_.ToUtf8(text).find("\xEF\xBF\xBD") != std::string::npos)
            notes_.push_back(key_ + " holds bytes that code page " + std::to_string(cp_.Number()) +
                             " leaves undefined; they are written as U+FFFD");
        Line(Escaped(cp_, text));
    }
    void Write(const book::TFieldDef&, bool flag) { Line(flag ? "true" : "false"); }
    void Write(const book::TFieldDef&, uint8_t code) { Line(std::to_string(code)); }
    void Write(const book::TFieldDef& field, int32_t number) {
        // The cast prints a negative colour as its bit pattern: -1 becomes 0xFFFFFFFF, and 255
        // becomes 0x000000FF.
        if (field.Encoding == book::TEncoding::Colour) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(number));
            Line(hex);
        } else {
            Line(std::to_string(number));
        }
    }
    void Write(const book::TFieldDef&, const std::array<uint8_t, 8>& bytes) {
        std::string v;
        for (uint8_t byte : bytes)
            v += (v.empty() ? "" : ",") + std::to_string(byte);
        Line(v);
    }
    void Write(const book::TFieldDef&, const book::TRect& r) {
        Line(std::to_string(r.Left) + ", " + std::to_string(r.Top) + ", " + std::to_string(r.Right) + ", " +
             std::to_string(r.Bottom));
    }
    void Write(const book::TFieldDef& field, const platform::Image&) {
        // The bytes stored in the book are written, not the decoded image, so the picture is not
        // encoded a second time. Without stored bytes there is no line at all.
        const std::string* file = b_.PictureFile(std::string(field.Name));
        if (file == nullptr)
            return;
        Line(Art(field.Encoding == book::TEncoding::Icon ? "icon.ico" : std::string(field.Name) + ".png",
                 *file));
    }
    void Write(const book::TFieldDef&, const std::vector<std::string>& fonts) {
        std::string v;
        for (size_t i = 0; i < fonts.size(); ++i)
            v += (v.empty() ? "" : ";") + Art("font-" + std::to_string(i) + ".ttf", fonts[i]);
        Line(v);
    }
    void Write(const book::TFieldDef&, const std::vector<std::unique_ptr<book::TToolBarButton>>& buttons) {
        std::string v;
        for (size_t i = 0; i < buttons.size(); ++i) {
            std::string item = Kind(buttons[i]->Kind);
            // The picture is optional here: an item is either the kind alone or the kind, a colon
            // and the path.
            if (const std::string* file = b_.PictureFile("ToolbarButtons[" + std::to_string(i) + "]"))
                item += ":" + Art("toolbar-" + std::to_string(i) + ".bmp", *file);
            v += (v.empty() ? "" : ", ") + item;
        }
        Line(v);
    }
    void Write(const book::TFieldDef&, const std::vector<std::unique_ptr<book::TSkinButton>>& buttons) {
        std::string v;
        for (size_t i = 0; i < buttons.size(); ++i) {
            const std::string* file = b_.PictureFile("SkinButtons[" + std::to_string(i) + "]");
            // A button without a picture gets an empty file, so each item keeps its four parts:
            // kind, left, top and image.
            const std::string image = Art("skin-button-" + std::to_string(i) + ".png", file ? *file : "");
            v += (v.empty() ? "" : "; ") + Kind(buttons[i]->Kind) + ":" + std::to_string(buttons[i]->Left) +
                 ":" + std::to_string(buttons[i]->Top) + ":" + image;
        }
        Line(v);
    }

    const book::TBook& b_;
    const platform::CodePage& cp_;
    int root_;
    Fd art_;
    std::vector<std::string>& notes_;
    std::string key_;
    std::ostringstream out_;
};

} // namespace

int Extract(book::TBook& b, const fs::path& dir) {
    if (!b.IsLoaded()) {
        std::cerr << "folioquay-inspect: "
                  << platform::Format(platform::Tr("the book cannot be loaded: %s"), b.LoadError()) << "\n";
        return 2;
    }
    book::TPageStore& pages = b.Pages();
    // A bomb is found before anything is written: one pass that inflates
    // each stream once, within the budget.
    TInflateBudget budget(pages.File().Size());
    if (pages.CheckPages(budget.Limit(), [](size_t, std::string_view, std::string_view) {}).OverBudget) {
        std::cerr << "folioquay-inspect: "
                  << platform::Format(platform::Tr("%s: %s: nothing is written"), b.Path(), budget.Refusal())
                  << "\n";
        return 2;
    }
    try {
        Fd root = OpenTarget(dir);
        const platform::CodePage& cp = b.TextCodePage();
        std::vector<std::string> notes;
        size_t refused = 0;
        bool hidden = false;
        std::string why;
        Fd pagesFolder = OpenFolder(root.Get(), "pages", why);
        if (!pagesFolder.Valid())
            throw ExtractError(why);
        FolderChain folders(std::move(pagesFolder));
        // What became of each shared stream: the first file written of it,
        // which the entries after it are hard links to, or its damage.
        struct Shared {
            enum { kNone, kWritten, kDamaged } State = kNone;
            std::string Text; // the file below pages/, or the damage
        };
        const TSharedStreams shared(pages);
        std::vector<Shared> first(shared.Count());
        book::TByteBuffer page;
        auto refuse = [&](std::string_view name, const std::string& reason) {
            std::cerr << "folioquay-inspect: "
                      << platform::Format(platform::Tr("page %s is not written: %s"), Printable(name), reason)
                      << "\n";
            ++refused;
        };
        // The page's bytes written (or linked) as leaf in folder; the reason
        // it was not, else empty.
        auto place = [&](const book::TPageRef& ref, int64_t s, int folder, const std::string& leaf,
                         const std::string& relative) -> std::string {
            Shared none;
            Shared& known = s >= 0 ? first[static_cast<size_t>(s)] : none;
            if (known.State == Shared::kDamaged)
                return known.Text;
            if (known.State == Shared::kWritten) {
                std::string_view firstLeaf;
                const std::vector<std::string_view> parts = Parts(known.Text, firstLeaf);
                // A chain of its own, so that the pages' chain stays open.
                FolderChain from(Fd(::dup(folders.Root())));
                std::string ignored;
                const int source = from.Open(parts, ignored);
                if (source >= 0 &&
                    ::linkat(source, std::string(firstLeaf).c_str(), folder, leaf.c_str(), 0) == 0)
                    return {};
                if (source >= 0 && errno == EEXIST)
                    return WriteNew(folder, leaf, {}); // says what is there
            }
            page.clear();
            std::string damage;
            const bool read = pages.ExtractRef(ref, page, &damage);
            if (!budget.Spend(page.size()))
                throw ExtractError(platform::Format(platform::Tr("%s: %s: the rest is not written"), b.Path(),
                                                    budget.Refusal()));
            if (!read) {
                known = {Shared::kDamaged, "the page is damaged (" + damage + ")"};
                return known.Text;
            }
            std::string failed = WriteNew(folder, leaf, page.view());
            if (page.capacity() > (size_t{16} << 20))
                page = book::TByteBuffer();
            if (failed.empty() && known.State == Shared::kNone)
                known = {Shared::kWritten, relative};
            return failed;
        };
        budget = TInflateBudget(pages.File().Size());
        (void)pages.ForEachEntry([&](size_t, const book::TPageRef& ref, std::string_view path) {
            const std::string name = cp.ToUtf8(path);
            std::string reason = UnsafeName(name);
            if (!reason.empty()) {
                refuse(name, reason);
                return true;
            }
            if (name.find("/.") != std::string::npos)
                hidden = true;
            const std::string relative = name.substr(1);
            std::string_view leaf;
            const std::vector<std::string_view> parts = Parts(relative, leaf);
            const int folder = folders.Open(parts, reason);
            if (folder >= 0)
                reason = place(ref, shared.Find(ref.DataOffset), folder, std::string(leaf), relative);
            if (!reason.empty())
                refuse(name, reason);
            return true;
        });

        IniWriter ini(b, root.Get(), notes);
        std::ostringstream& out = ini.Out();
        // untranslated: a file the tools read back
        out << "# Unpacked by folioquay-inspect. Pack it again with\n"
            << "#   folioquay-pack pages -o BOOK --settings book.ini" << (hidden ? " --include-hidden" : "")
            << "\n"
            << "[Book]\n"
            << "CodePage=" << cp.Number() << "\n";
        for (const book::TFieldDef& field : book::kContainerFields)
            ini.Field(field);
        // A book that stores no start page opens its first page, and the
        // packer stores none when the folder has no index page.
        const bool indexPage = pages.FindEntry("/index.html") >= 0 || pages.FindEntry("/index.htm") >= 0;
        if (indexPage || pages.PageCount() == 0 || b.Settings().StartPage != pages.EntryPath(0))
            out << "StartPage=" << Escaped(cp, b.Settings().StartPage) << "\n";
        if (const std::string failed = WriteNew(root.Get(), "book.ini", ini.Text()); !failed.empty())
            throw ExtractError("book.ini: " + failed);
        for (const std::string& n : notes)
            std::cerr << "folioquay-inspect: note: " << n << "\n";
        return refused == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "folioquay-inspect: " << e.what() << "\n";
        return 2;
    }
}

} // namespace tools
