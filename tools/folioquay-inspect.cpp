// folioquay-inspect: shows what a book holds (info, list) and whether every
// item of it can be read (check). It reads through the reader's own book
// library, so it sees a book exactly as the reader does, and it never writes
// a page out.

#include "book/Book.h"
#include "platform/CodePage.h"
#include "platform/JsonString.h"
#include "tools/Extract.h"
#include "tools/LinkCheck.h"
#include "tools/pack/Pack.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>

namespace {

constexpr const char* kUsage = "usage: folioquay-inspect info|list|check|links BOOK\n"
                               "       folioquay-inspect extract BOOK DIR\n"
                               "  info   every setting as one JSON object\n"
                               "  list   SIZE<TAB>CRC32<TAB>PATH for each directory entry\n"
                               "  check  exit 0 when the book and all its pages are sound, 1 when some\n"
                               "         item is damaged (one line each), 2 when it cannot be loaded\n"
                               "  links  PAGE<TAB>REFERENCE for each reference of an HTML page or style\n"
                               "         sheet that reaches no page of the book (resolved as the reader\n"
                               "         resolves it), then unreached<TAB>PAGE for each page that no page\n"
                               "         reaches from the start page; exit 1 when a reference is broken\n"
                               "  extract the pages into DIR/pages, pictures and fonts into DIR/art and the\n"
                               "         settings into DIR/book.ini, which folioquay-pack packs again into\n"
                               "         the same book; DIR must be new or empty\n";

// Book text is in the code page; JSON wants UTF-8.
std::string Text(std::string_view ansi) {
    return platform::JsonString(platform::AnsiToUtf8(ansi));
}

// One JSON object, written member by member in the order given.
class JsonObject {
public:
    // Writes the opening brace at once, so each object needs one Close after its last member.
    // indent is the column of the members and must be at least 2, because Close subtracts 2 from
    // it.
    explicit JsonObject(std::ostream& out, int indent = 2) : out_(out), indent_(indent) { out_ << "{"; }

    // json goes out as it stands and must already be valid JSON. The comma is written before each
    // member but the first, so no member needs to know whether another follows.
    void Raw(const char* name, const std::string& json) {
        out_ << (first_ ? "\n" : ",\n") << std::string(static_cast<size_t>(indent_), ' ')
             << platform::JsonString(name) << ": " << json;
        first_ = false;
    }
    // For text in the book's code page. Text that is already UTF-8 goes through JsonString and Raw
    // instead, or it would be converted twice.
    void Str(const char* name, std::string_view ansi) { Raw(name, Text(ansi)); }
    void Num(const char* name, int64_t v) { Raw(name, std::to_string(v)); }
    void Bool(const char* name, bool v) { Raw(name, v ? "true" : "false"); }
    void Close() { out_ << "\n" << std::string(static_cast<size_t>(indent_ - 2), ' ') << "}"; }

private:
    std::ostream& out_;
    int indent_;
    bool first_ = true;
};

// An empty image gives null, so a missing picture differs from one with a size.
std::string Size(const platform::Image& image) {
    if (image.Empty())
        return "null";
    return "{\"Width\": " + std::to_string(image.Width()) +
           ", \"Height\": " + std::to_string(image.Height()) + "}";
}

// The Show overloads print one setting each. Info calls them with the member itself, and its C++
// type picks the overload, so a field of a new type needs an overload here. All take the same
// parameters, used or not, to let that one call fit every type.
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef&, const std::string& name,
          const std::string& text) {
    o.Str(name.c_str(), text);
}
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef&, const std::string& name, bool flag) {
    o.Bool(name.c_str(), flag);
}
// An exact match for one-byte codes, which keeps them numbers rather than letting them convert to
// bool.
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef&, const std::string& name, uint8_t code) {
    o.Num(name.c_str(), code);
}
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef&, const std::string& name,
          int32_t number) {
    o.Num(name.c_str(), number);
}
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef&, const std::string& name,
          const std::array<uint8_t, 8>& bytes) {
    std::string list = "[";
    // The separator goes before each element but the first, so bytes 1, 2, 3 begin the list as
    // "[1, 2, 3".
    for (size_t i = 0; i < bytes.size(); ++i)
        list += (i ? ", " : "") + std::to_string(bytes[i]);
    o.Raw(name.c_str(), list + "]");
}
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef& field, const std::string& name,
          const platform::Image& image) {
    // An icon is reported as present or not, under the fixed key HasIcon; other images give their
    // size under the field's own name.
    if (field.Encoding == book::TEncoding::Icon)
        o.Bool("HasIcon", !image.Empty());
    else
        o.Raw(name.c_str(), Size(image));
}
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef&, const std::string& name,
          const book::TRect& r) {
    o.Raw(name.c_str(), "[" + std::to_string(r.Left) + ", " + std::to_string(r.Top) + ", " +
                            std::to_string(r.Right) + ", " + std::to_string(r.Bottom) + "]");
}
// Prints the number of fonts instead of their bytes, under a fixed key in place of the field's
// name. FontErrors appears just when there are some.
void Show(JsonObject& o, const book::TBook& b, const book::TFieldDef&, const std::string&,
          const std::vector<std::string>& fonts) {
    o.Num("FontCount", static_cast<int64_t>(fonts.size()));
    if (!b.FontErrors().empty()) {
        std::string list = "[";
        for (size_t i = 0; i < b.FontErrors().size(); ++i)
            list += (i ? ", " : "") + platform::JsonString(b.FontErrors()[i]);
        o.Raw("FontErrors", list + "]");
    }
}
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef&, const std::string& name,
          const std::vector<std::unique_ptr<book::TToolBarButton>>& buttons) {
    std::string list = "[";
    for (size_t i = 0; i < buttons.size(); ++i) {
        const auto& t = *buttons[i];
        // The std::string around the separator is needed: without it two character pointers would
        // be added, which does not compile.
        list += std::string(i ? ", " : "") + "{\"Kind\": " + std::to_string(t.Kind) +
                ", \"Hint\": " + platform::JsonString(t.Hint) +
                ", \"HasBitmap\": " + (t.HasBitmap ? "true" : "false") + "}";
    }
    o.Raw(name.c_str(), list + "]");
}
// Position comes from the button's own fields, width and height from its image.
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef&, const std::string& name,
          const std::vector<std::unique_ptr<book::TSkinButton>>& buttons) {
    std::string list = "[";
    for (size_t i = 0; i < buttons.size(); ++i) {
        const auto& s = *buttons[i];
        list += std::string(i ? ", " : "") + "{\"Kind\": " + std::to_string(s.Kind) +
                ", \"Left\": " + std::to_string(s.Left) + ", \"Top\": " + std::to_string(s.Top) +
                ", \"Width\": " + std::to_string(s.Image.Width()) +
                ", \"Height\": " + std::to_string(s.Image.Height()) + "}";
    }
    o.Raw(name.c_str(), list + "]");
}

// Works on a book that failed to load too: IsLoaded is then false, LoadError gives the reason, and
// the remaining members are still written. The result is 0 either way, so a script has to look at
// IsLoaded.
int Info(book::TBook& b) {
    std::ostream& out = std::cout;
    JsonObject o(out);
    o.Bool("IsLoaded", b.IsLoaded());
    if (!b.IsLoaded())
        o.Raw("LoadError", platform::JsonString(b.LoadError()));
    o.Num("HeaderOffset", b.HeaderOffset());
    o.Num("CodePage", b.TextCodePage().Number());
    o.Bool("CodePageMarked", b.MarkedCodePage() != 0);
    // The field table drives the output, so settings appear in its order and a field added there
    // shows up without a change to this loop.
    for (const book::TFieldDef& field : book::kContainerFields) {
        if (book::IsReserved(field))
            continue;
        const std::string name(field.Name);
        // WithField hands the lambda the member that belongs to the field's Id; the generic
        // parameter keeps its type for the choice of Show.
        book::WithField(b.Settings(), field.Id, [&](const auto& member) { Show(o, b, field, name, member); });
    }
    o.Num("PageCount", static_cast<int64_t>(b.Pages().PageCount()));
    o.Str("StartPage", b.Settings().StartPage);
    o.Close();
    out << "\n";
    return 0;
}

// A page name as one line of a terminal: control bytes (C0, DEL, and C1 in
// their UTF-8 form), and the backslash that introduces the escapes, are
// written as \xNN, so a name can neither move the cursor nor forge a line.
std::string EscapedName(std::string_view utf8) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    auto escape = [&](unsigned char c) {
        out += "\\x";
        // High digit first: a line feed, 0x0A, gives 0 and then 10, written as \x0A.
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // Zero at the end of the text, so a final 0xC2 is not taken for the start of a pair.
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        // Escaping the backslash keeps the result unambiguous: a name that really contains the
        // four characters \x0A comes out as \x5Cx0A.
        if (c < 0x20 || c == 0x7F || c == '\\') {
            escape(c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // U+009B, bytes C2 9B, becomes \xC2\x9B, while a no-break space, C2 A0, lies outside
            // the range and passes unchanged. The extra step of i passes over the second byte,
            // which is already written.
            escape(c);
            escape(next);
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Eight lower-case digits with leading zeros, so 0x1A2B gives 00001a2b; the buffer has room for
// them and the terminator.
std::string Crc32Hex(const std::string& bytes) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", pack::Crc32(bytes));
    return buf;
}

// Extracts every entry, since both size and checksum are taken from the extracted bytes. A damaged
// entry does not stop the listing or change the result of 0; Check is the command whose status
// tells of damage.
int List(book::TBook& b) {
    if (!b.IsLoaded()) {
        std::cerr << "folioquay-inspect: the book cannot be loaded: " << b.LoadError() << "\n";
        return 2;
    }
    std::string page;
    for (size_t i = 0; i < b.Pages().PageCount(); ++i) {
        page.clear();
        // The tab is among the escaped bytes, so a path cannot add a column to its line.
        std::string path = EscapedName(platform::AnsiToUtf8(b.Pages().EntryPath(i)));
        if (b.Pages().ExtractEntry(i, page))
            std::cout << page.size() << '\t' << Crc32Hex(page) << '\t' << path << '\n';
        else
            std::cout << "-\tdamaged\t" << path << '\n';
    }
    return 0;
}

// Gathers the references of each page first and judges them together afterwards, because whether a
// page is reached depends on all the others.
int Links(book::TBook& b) {
    if (!b.IsLoaded()) {
        std::cerr << "folioquay-inspect: the book cannot be loaded: " << b.LoadError() << "\n";
        return 2;
    }
    const platform::CodePage& cp = b.TextCodePage();
    // Slot i belongs to directory entry i. Entries that hold no references, and those that cannot
    // be extracted, keep an empty list, so the indexes stay aligned.
    std::vector<std::vector<std::string>> references(b.Pages().PageCount());
    std::string page;
    for (size_t i = 0; i < b.Pages().PageCount(); ++i) {
        const std::string name = cp.ToUtf8(b.Pages().EntryPath(i));
        if (!tools::HoldsReferences(name))
            continue;
        page.clear();
        if (b.Pages().ExtractEntry(i, page))
            references[i] = tools::PageReferences(name, page, cp);
    }
    const tools::LinkReport report = tools::CheckLinks(b, references);
    for (const auto& [from, reference] : report.Broken)
        std::cout << from << '\t' << reference << '\n';
    for (const std::string& unreached : report.Unreached)
        std::cout << "unreached\t" << unreached << '\n';
    // Unreached pages are printed but do not count as a failure.
    return report.Broken.empty() ? 0 : 1;
}

// A load failure goes to standard output here, unlike in List and Links, because it is a finding
// of the check. Damaged fonts and pages are counted together, and all are printed before the
// status is decided.
int Check(book::TBook& b) {
    if (!b.IsLoaded()) {
        std::cout << "not loadable: " << b.LoadError() << "\n";
        return 2;
    }
    int damaged = 0;
    for (const std::string& e : b.FontErrors()) {
        std::cout << "font: " << e << "\n";
        ++damaged;
    }
    // One pass over the pages in large sequential reads.
    for (const auto& [entry, error] : b.Pages().CheckPages()) {
        std::cout << "page " << EscapedName(platform::AnsiToUtf8(b.Pages().EntryPath(entry))) << ": " << error
                  << "\n";
        ++damaged;
    }
    if (damaged != 0)
        return 1;
    std::cout << "ok: " << b.Pages().PageCount() << " pages, " << b.Settings().FontStreams.size()
              << " fonts\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    const bool extract = command == "extract";
    // extract takes a folder besides the book, hence 4 arguments with the program name; the other
    // commands take 3.
    if (argc != (extract ? 4 : 3)) {
        std::cerr << kUsage;
        return 2;
    }
    // extract has no entry here because it needs a second path, so a null pointer means an unknown
    // command just when extract is false.
    int (*run)(book::TBook&) = command == "info"    ? Info
                               : command == "list"  ? List
                               : command == "check" ? Check
                               : command == "links" ? Links
                                                    : nullptr;
    if (run == nullptr && !extract) {
        std::cerr << "folioquay-inspect: unknown command " << command << "\n" << kUsage;
        return 2;
    }
    try {
        book::TBook b(argv[2], extract);
        // Must come before the command runs, as the commands convert book text. Zero means the
        // book carries no mark, and the current code page is left alone.
        if (b.MarkedCodePage() != 0)
            platform::CodePage::SetCurrent(b.MarkedCodePage());
        return extract ? tools::Extract(b, argv[3]) : run(b);
    } catch (const std::system_error& e) {
        // This handler has to stand before the one for std::exception, its base class, which would
        // otherwise catch these errors first. It adds the book's path to the message.
        std::cerr << "folioquay-inspect: " << argv[2] << ": " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "folioquay-inspect: " << e.what() << "\n";
        // Status 2 means the command could not do its work, as distinct from the 1 that Check and
        // Links return for what they find.
        return 2;
    }
}
