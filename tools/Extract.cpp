/*
 * Unpacks a loaded book into an empty folder: pages as files, pictures and fonts as art, and the
 * settings as text that can be packed again. Extract drives it all. It checks each page name
 * before MakeFolders and WriteNew touch the disk, then lets IniWriter turn the settings fields
 * into lines, storing art files on the way. A bad page is reported and skipped, while a failing
 * file operation throws and ends the run. The book.ini text grows in memory and is written last.
 */
#include "tools/Extract.h"

#include "book/CommandNames.h"
#include "book/Fields.h"
#include "platform/CodePage.h"
#include "tools/Settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tools {
namespace {

// Thrown by WriteNew and MakeFolders and caught at the end of Extract, where it becomes a message
// and the result 2.
struct ExtractError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes a new file; never through a link, never over a file already there.
void WriteNew(const fs::path& path, std::string_view bytes) {
    // O_EXCL makes the test for an existing name and the creation one step, so nothing can slip in
    // between; it also fails on a link, wherever that points.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw ExtractError("cannot create " + path.string() + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        // One call may take only part of the bytes, so the loop goes on from done. Empty input
        // skips the loop and leaves an empty file.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // close() may change errno, so the cause is saved first.
            const int why = errno;
            ::close(fd);
            throw ExtractError("cannot write " + path.string() + ": " + std::strerror(why));
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on closing.
    if (::close(fd) != 0)
        throw ExtractError("cannot write " + path.string() + ": " + std::strerror(errno));
}

// Makes the folders of a relative path below root, one by one, refusing to
// go through anything that is not a folder of our own making.
void MakeFolders(const fs::path& root, const fs::path& relative) {
    // The root must exist already. The last part of the path is the file and is left out:
    // "a/b/c.html" makes "a" and "a/b", and a bare "c.html" makes nothing.
    fs::path at = root;
    for (const fs::path& part : relative.parent_path()) {
        at /= part;
        if (::mkdir(at.c_str(), 0755) == 0)
            continue;
        // A folder made for an earlier page is fine. lstat does not follow links, so a link to a
        // folder is refused as well. If page "/a" is already a file, "/a/b" fails here, since "a"
        // cannot be both.
        struct stat st {};
        if (errno != EEXIST || ::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw ExtractError(
                "cannot make the folder " + at.string() + ": " +
                (errno == EEXIST ? std::string("a page has that name") : std::strerror(errno)));
    }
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

// Builds the text of book.ini, one line per field. It keeps references to the book, its code page
// and the caller's notes, so all three must outlive it.
class IniWriter {
public:
    IniWriter(const book::TBook& b, const fs::path& dir, std::vector<std::string>& notes)
        : b_(b), cp_(b.TextCodePage()), dir_(dir), notes_(notes) {}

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

    // Stores one file and returns its path relative to book.ini. The names come from the field
    // table and from indices, not from the book's content, so they need no check like UnsafeName.
    std::string Art(const std::string& name, std::string_view bytes) {
        MakeFolders(dir_, fs::path("art") / name);
        WriteNew(dir_ / "art" / name, bytes);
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
    fs::path dir_;
    std::vector<std::string>& notes_;
    std::string key_;
    std::ostringstream out_;
};

} // namespace

int Extract(book::TBook& b, const fs::path& dir) {
    if (!b.IsLoaded()) {
        std::cerr << "folioquay-inspect: the book cannot be loaded: " << b.LoadError() << "\n";
        return 2;
    }
    // A folder that holds anything already could hold links that lead out.
    std::error_code ec;
    // symlink_status looks at the link itself, so even a link to an empty folder is refused. If
    // is_empty fails it returns false, which refuses the folder too.
    if (fs::exists(fs::symlink_status(dir, ec)) &&
        !(fs::is_directory(fs::symlink_status(dir, ec)) && fs::is_empty(dir, ec))) {
        std::cerr << "folioquay-inspect: " << dir.string() << " exists and is not an empty folder\n";
        return 2;
    }
    try {
        fs::create_directories(dir);
        const platform::CodePage& cp = b.TextCodePage();
        std::vector<std::string> notes;
        int refused = 0;
        bool hidden = false;
        std::set<std::string> written;
        std::string page;
        fs::create_directory(dir / "pages");
        for (size_t i = 0; i < b.Pages().PageCount(); ++i) {
            // The checks work on the converted name because that is the one used on disk.
            const std::string name = cp.ToUtf8(b.Pages().EntryPath(i));
            std::string why = UnsafeName(name);
            // Different stored names can become equal once undefined bytes turn into U+FFFD. The
            // name is taken before the page is extracted, so a damaged page still blocks a later
            // one of the same name.
            if (why.empty() && !written.insert(name).second)
                why = "an earlier page has the same name";
            page.clear();
            std::string damage;
            // The page is unpacked into memory first, so a damaged one leaves neither file nor
            // folder behind.
            if (why.empty() && !b.Pages().ExtractEntry(i, page, &damage))
                why = "the page is damaged (" + damage + ")";
            if (!why.empty()) {
                std::cerr << "folioquay-inspect: page " << Printable(name) << " is not written: " << why
                          << "\n";
                ++refused;
                continue;
            }
            // UnsafeName has already refused "." and "..", so a match means a name that starts
            // with a dot, such as "/.hidden/a.html". The packing hint in book.ini then needs its
            // extra option.
            if (name.find("/.") != std::string::npos)
                hidden = true;
            // The leading slash must go: joining a path with an absolute one drops everything
            // before it, and the page would land outside the folder.
            const fs::path relative = fs::path(name.substr(1));
            MakeFolders(dir / "pages", relative);
            WriteNew(dir / "pages" / relative, page);
        }

        IniWriter ini(b, dir, notes);
        std::ostringstream& out = ini.Out();
        out << "# Unpacked by folioquay-inspect. Pack it again with\n"
            << "#   folioquay-pack pages -o BOOK --settings book.ini" << (hidden ? " --include-hidden" : "")
            << "\n"
            << "[Book]\n"
            << "CodePage=" << cp.Number() << "\n";
        for (const book::TFieldDef& field : book::kContainerFields)
            ini.Field(field);
        // A book that stores no start page opens its first page, and the
        // packer stores none when the folder has no index page.
        const bool indexPage =
            b.Pages().FindEntry("/index.html") >= 0 || b.Pages().FindEntry("/index.htm") >= 0;
        // The page count is tested before EntryPath(0), which needs a first page. With pages
        // "/a.html" and "/b.html" and the start page "/a.html", no line is written; "/b.html" as
        // start page gets one.
        if (indexPage || b.Pages().PageCount() == 0 || b.Settings().StartPage != b.Pages().EntryPath(0))
            out << "StartPage=" << Escaped(cp, b.Settings().StartPage) << "\n";
        // An error before this point leaves the files written so far, but no book.ini.
        WriteNew(dir / "book.ini", ini.Text());
        for (const std::string& n : notes)
            std::cerr << "folioquay-inspect: note: " << n << "\n";
        return refused == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "folioquay-inspect: " << e.what() << "\n";
        return 2;
    }
}

} // namespace tools
