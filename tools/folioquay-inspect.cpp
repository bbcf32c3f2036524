// folioquay-inspect: shows what a book holds (info, list), whether every
// item of it can be read (check) and where its links lead (links), and
// unpacks it (extract). It reads through the reader's own book library, so
// it sees a book exactly as the reader does. Whatever the book claims, it
// inflates each page stream once, within a budget of inflated bytes, and
// holds a few bytes an entry beyond the directory walk.

#include "book/Book.h"
#include "platform/CodePage.h"
#include "platform/JsonString.h"
#include "platform/Translation.h"
#include "tools/BookWalk.h"
#include "tools/Extract.h"
#include "tools/LinkCheck.h"
#include "tools/pack/Pack.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>

namespace {

#ifndef FOLIOQUAY_VERSION
// The fallback for a build that does not define the version. It is a string literal because main
// streams it right after the program's name.
#define FOLIOQUAY_VERSION "unknown"
#endif

// Goes to standard output ahead of Help() when help is asked for, and to standard error when the
// arguments cannot be used, so it stays short and leaves the details to Help().
std::string Usage() {
    return platform::Tr("usage: folioquay-inspect info|list|check|links BOOK\n"
                        "       folioquay-inspect extract BOOK DIR\n"
                        "       folioquay-inspect --help | --version\n");
}

// The commands and the budget of what a book may inflate to.
std::string Help() {
    // The one %s in the text is filled with the budget's own wording of its rule, so the help
    // follows the limit without a second copy of the number here. A translation has to keep that
    // placeholder.
    return platform::Format(
        platform::Tr("  info    every setting as one JSON object\n"
                     "  list    SIZE<TAB>CRC32<TAB>PATH for each directory entry (-<TAB>damaged<TAB>PATH\n"
                     "          for a page that cannot be read)\n"
                     "  check   exit 0 when the book and all its pages are sound, 1 when some item is\n"
                     "          damaged (one line each, the first 10000 pages), 2 when it cannot be\n"
                     "          loaded\n"
                     "  links   PAGE<TAB>REFERENCE for each reference of an HTML page or style sheet\n"
                     "          that reaches no page of the book (resolved as the reader resolves\n"
                     "          it), then unreached<TAB>PAGE for each page that no page reaches from\n"
                     "          the start page; exit 1 when a reference is broken\n"
                     "  extract the pages into DIR/pages, pictures and fonts into DIR/art and the\n"
                     "          settings into DIR/book.ini, which folioquay-pack packs again into\n"
                     "          the same book. DIR is made, or is an empty folder of yours that no\n"
                     "          one else may write to; every folder below it is opened through its\n"
                     "          parent, never through a link. A page whose name cannot be a file\n"
                     "          there is named with the reason and left out (exit 1). Entries that\n"
                     "          share one page stream become hard links to one file.\n"
                     "\n"
                     "Each page stream is inflated once, however many entries point to it. The\n"
                     "pages of a book may inflate to %s;\n"
                     "a book whose pages inflate to more is reported as a bomb and not read\n"
                     "further (check: exit 1; the others: exit 2, and extract writes nothing).\n"),
        tools::TInflateBudget::Rule());
}

// Book text is in the code page// Book text is in the code page; JSON wants UTF-8.
std::string Text(std::string_view ansi) {
    // The order matters: JsonString quotes what is already UTF-8. AnsiToUtf8 is given no code
    // page, so the book's own one must have been made current first, which main does before it
    // runs a command.
    return platform::JsonString(platform::AnsiToUtf8(ansi));
}

// One JSON object, written member by member in the order given.
class JsonObject {
public:
    // The opening brace is written here and the closing one by Close(), which the caller must call
    // once after the last member. The object holds a reference to the stream, so the stream has to
    // outlive it.
    explicit JsonObject(std::ostream& out, int indent = 2) : out_(out), indent_(indent) { out_ << "{"; }

    // The value must already be valid JSON, since it is written as it stands; the name is quoted
    // here. The separator goes before a member instead of after it, so no comma is left hanging
    // before the closing brace, whichever member turns out to be the last.
    void Raw(const char* name, const std::string& json) {
        out_ << (first_ ? "\n" : ",\n") << std::string(static_cast<size_t>(indent_), ' ')
             << platform::JsonString(name) << ": " << json;
        first_ = false;
    }
    void Str(const char* name, std::string_view ansi) { Raw(name, Text(ansi)); }
    void Num(const char* name, int64_t v) { Raw(name, std::to_string(v)); }
    void Bool(const char* name, bool v) { Raw(name, v ? "true" : "false"); }
    // The brace stands one level further out than the members: with the default indent of 2 they
    // get two spaces and the brace gets none. No newline follows it, so the caller ends the line.
    void Close() { out_ << "\n" << std::string(static_cast<size_t>(indent_ - 2), ' ') << "}"; }

private:
    std::ostream& out_;
    int indent_;
    bool first_ = true;
};

// Gives the measures of a picture in place of its pixels. An empty image becomes JSON null, which
// a script can tell apart from a picture of some size.
std::string Size(const platform::Image& image) {
    if (image.Empty())
        return "null";
    return "{\"Width\": " + std::to_string(image.Width()) +
           ", \"Height\": " + std::to_string(image.Height()) + "}";
}

// The Show overloads turn one setting into JSON according to its C++ type. Info passes each member
// through a generic lambda, so overload resolution picks the form at compile time. They share one
// parameter list for that reason, even where the book, the field or the name is not needed.
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef&, const std::string& name,
          const std::string& text) {
    o.Str(name.c_str(), text);
}
// Flags need an overload of their own: a bool would otherwise be promoted to int, take the int32_t
// overload and print as 0 or 1 instead of false or true.
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef&, const std::string& name, bool flag) {
    o.Bool(name.c_str(), flag);
}
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef&, const std::string& name, uint8_t code) {
    o.Num(name.c_str(), code);
}
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef&, const std::string& name,
          int32_t number) {
    o.Num(name.c_str(), number);
}
// The bytes become a list of decimal numbers, not text: to_string promotes each to int, so the
// bytes 1 and 255 print as 1, 255. The list goes through Raw because Str would put quotes around
// it.
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef&, const std::string& name,
          const std::array<uint8_t, 8>& bytes) {
    std::string list = "[";
    for (size_t i = 0; i < bytes.size(); ++i)
        list += (i ? ", " : "") + std::to_string(bytes[i]);
    o.Raw(name.c_str(), list + "]");
}
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef& field, const std::string& name,
          const platform::Image& image) {
    // An icon is reported as a flag under the fixed name HasIcon, whatever the field is called;
    // other pictures keep the field's name and show their width and height, or null.
    if (field.Encoding == book::TEncoding::Icon)
        o.Bool("HasIcon", !image.Empty());
    else
        o.Raw(name.c_str(), Size(image));
}
// Written as an array in the order left, top, right, bottom. These are four edges, not a corner
// with a width and a height.
void Show(JsonObject& o, const book::TBook&, const book::TFieldDef&, const std::string& name,
          const book::TRect& r) {
    o.Raw(name.c_str(), "[" + std::to_string(r.Left) + ", " + std::to_string(r.Top) + ", " +
                            std::to_string(r.Right) + ", " + std::to_string(r.Bottom) + "]");
}
// The font streams are summed up by their count, not printed. What went wrong with them is kept by
// the book and not by the setting, which is why this overload uses the book argument. FontErrors
// appears just when there is an error, so a reader of the JSON must allow for its absence.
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
        // The separator is made a std::string first, because adding two plain character pointers
        // would not compile. Hint goes through JsonString, as it is free text that may hold
        // quotes; the numbers and the flag need no quoting.
        list += std::string(i ? ", " : "") + "{\"Kind\": " + std::to_string(t.Kind) +
                ", \"Hint\": " + platform::JsonString(t.Hint) +
                ", \"HasBitmap\": " + (t.HasBitmap ? "true" : "false") + "}";
    }
    o.Raw(name.c_str(), list + "]");
}
// Each button shows its position and the measures of its picture. An empty list gives [], as the
// loop then adds nothing between the brackets.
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

// A book that failed to load still gives a complete JSON object: IsLoaded is false, LoadError says
// why, and the members after it follow as usual. The result is 0 in that case too, so a script has
// to look at IsLoaded and not at the exit code.
int Info(book::TBook& b) {
    std::ostream& out = std::cout;
    JsonObject o(out);
    o.Bool("IsLoaded", b.IsLoaded());
    if (!b.IsLoaded())
        o.Raw("LoadError", platform::JsonString(b.LoadError()));
    o.Num("HeaderOffset", b.HeaderOffset());
    o.Num("CodePage", b.TextCodePage().Number());
    o.Bool("CodePageMarked", b.MarkedCodePage() != 0);
    // The table of container fields drives the output, so the settings appear in its order and
    // under its names. Reserved fields are passed over. WithField hands the lambda the member that
    // belongs to the field's id, with its real type, and that type selects the Show overload.
    for (const book::TFieldDef& field : book::kContainerFields) {
        if (book::IsReserved(field))
            continue;
        const std::string name(field.Name);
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
    // For example, the byte 0x1B comes out as \x1B: the high half, 1, and the low half, 11, each
    // index this table. The backslash itself becomes \x5C, so a name that already spells out \x1B
    // cannot be mistaken for an escaped byte.
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // At the last byte this is 0, which lies outside the range tested below, so a name cut off
        // after 0xC2 keeps that byte as it is and nothing is read past the end.
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F || c == '\\') {
            escape(c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            escape(c);
            escape(next);
            // Both bytes of the pair have been written, so the second is stepped over; it would
            // otherwise be added again as it stands. The pair 0xC2 0x85 thus gives \xC2\x85 once.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void CannotLoad(const book::TBook& b) {
    std::cerr << "folioquay-inspect: "
              << platform::Format(platform::Tr("the book cannot be loaded: %s"), b.LoadError()) << "\n";
}

// Returns the exit code, so that List and Links can end with it directly. They flush their own
// output first, which puts the lines already produced ahead of this message.
int OverBudget(const book::TBook& b, const tools::TInflateBudget& budget) {
    std::cerr << "folioquay-inspect: "
              << platform::Format(platform::Tr("%s: %s: not read further"), b.Path(), budget.Refusal())
              << "\n";
    return 2;
}

int List(book::TBook& b) {
    if (!b.IsLoaded()) {
        CannotLoad(b);
        return 2;
    }
    book::TPageStore& pages = b.Pages();
    // The allowance is worked out from the size of the book file. It is spent once for each stream
    // that is inflated, not once for each entry.
    tools::TInflateBudget budget(pages.File().Size());
    const tools::TSharedStreams shared(pages);
    // What a shared stream gave, for the entries after the first.
    struct Listed {
        bool Done = false;
        bool Read = false;
        uint32_t Crc = 0;
        uint64_t Size = 0;
    };
    // One slot for each stream that several entries share. Entries with a stream of their own get
    // no slot, which keeps the memory small for a book with a great many pages.
    std::vector<Listed> seen(shared.Count());
    book::TByteBuffer page;
    tools::TOutput out;
    char crc[16];
    (void)pages.ForEachEntry([&](size_t, const book::TPageRef& ref, std::string_view path) {
        const int64_t s = shared.Find(ref.DataOffset);
        Listed own;
        // A negative index means the stream is not shared, so the result goes into the local that
        // ends with this entry. Otherwise the reference points into seen, and what is stored
        // through it is there for the next entry with the same stream.
        Listed& listed = s >= 0 ? seen[static_cast<size_t>(s)] : own;
        if (!listed.Done) {
            page.clear();
            listed.Read = pages.ExtractRef(ref, page);
            listed.Done = true;
            // The budget is charged even when the read failed, since a damaged stream may have
            // inflated a good deal before it broke. Returning false stops the listing, and the
            // return after the walk asks the budget whether that happened.
            if (!budget.Spend(page.size()))
                return false;
            listed.Size = page.size();
            listed.Crc = pack::Crc32(page.view());
            // A huge page's room is not kept for the small ones after it.
            if (page.capacity() > (size_t{16} << 20))
                page = book::TByteBuffer();
        }
        const std::string name = EscapedName(platform::AnsiToUtf8(path));
        if (listed.Read) {
            // Padded to eight lower-case digits, so a checksum of 0xabc prints as 00000abc and the
            // column keeps its width.
            std::snprintf(crc, sizeof crc, "%08x", listed.Crc);
            out << listed.Size << "\t" << crc << "\t" << name << "\n";
        } else {
            out << "-\tdamaged\t" << name << "\n";
        }
        return true;
    });
    out.Flush();
    return budget.Exceeded() ? OverBudget(b, budget) : 0;
}

int Links(book::TBook& b) {
    if (!b.IsLoaded()) {
        CannotLoad(b);
        return 2;
    }
    tools::TInflateBudget budget(b.Pages().File().Size());
    tools::TOutput out;
    bool broken = false;
    // The walk reports through the two callbacks while it runs and returns false when the budget
    // ran out. That case takes precedence over broken below, because the findings are then
    // incomplete. Unreached pages are listed but leave the exit code alone.
    const bool whole = tools::WalkLinks(
        b, budget,
        [&](std::string_view from, std::string_view reference) {
            out << from << "\t" << reference << "\n";
            broken = true;
        },
        [&](std::string_view page) { out << "unreached\t" << page << "\n"; });
    out.Flush();
    if (!whole)
        return OverBudget(b, budget);
    return broken ? 1 : 0;
}

// The damaged pages check names one by one, at most; the rest are counted.
constexpr size_t kNamedDamage = 10000;

// The report goes to standard output, including the line for a book that cannot be loaded. Font
// errors, damaged pages and a budget that ran out all add to one count, and any of them makes the
// result 1.
int Check(book::TBook& b) {
    tools::TOutput out;
    if (!b.IsLoaded()) {
        out << "not loadable: " << b.LoadError() << "\n";
        return 2;
    }
    size_t damaged = 0;
    for (const std::string& e : b.FontErrors()) {
        out << "font: " << e << "\n";
        ++damaged;
    }
    // One pass over the pages in large sequential reads.
    book::TPageStore& pages = b.Pages();
    tools::TInflateBudget budget(pages.File().Size());
    size_t named = 0;
    const book::TPageStore::TCheckResult pass =
        pages.CheckPages(budget.Limit(), [&](size_t, std::string_view path, std::string_view why) {
            // The counter goes on past the limit while the lines stop. With 10003 damaged pages
            // the first 10000 are named and the line after the pass says that 3 more are damaged.
            // Font errors do not count towards this limit.
            if (named++ < kNamedDamage)
                out << "page " << EscapedName(platform::AnsiToUtf8(path)) << ": " << why << "\n";
        });
    damaged += pass.Damaged;
    if (pass.Damaged > kNamedDamage)
        out << platform::Format(platform::Tr("and %s more damaged pages"),
                                uint64_t{pass.Damaged - kNamedDamage})
            << "\n";
    // CheckPages does its own counting against the limit it was given; the budget object here
    // supplies that limit and the wording. Stopping early counts as damage, so a book that was not
    // read to its end cannot be reported as ok.
    if (pass.OverBudget) {
        out << platform::Format(platform::Tr("book: %s: the rest is not checked"), budget.Refusal()) << "\n";
        ++damaged;
    }
    if (damaged != 0)
        return 1;
    out << platform::Format(platform::Tr("ok: %s pages, %s fonts"), uint64_t{pages.PageCount()},
                            uint64_t{b.Settings().FontStreams.size()})
        << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    platform::InitTranslations();
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 2 && (command == "-h" || command == "--help")) {
        std::cout << Usage() << "\n" << Help();
        return 0;
    }
    if (argc == 2 && command == "--version") {
        std::cout << "folioquay-inspect " << FOLIOQUAY_VERSION << "\n"; // untranslated: name and version
        return 0;
    }
    const bool extract = command == "extract";
    // argc includes the program's name: extract takes a book and a folder, which makes 4, and the
    // other commands take a book, which makes 3. The code below may therefore use argv[2], and
    // argv[3] for extract, without another test.
    if (argc != (extract ? 4 : 3)) {
        std::cerr << Usage();
        return 2;
    }
    // The four commands that need just the book share one signature and are chosen here. Extract
    // also takes a folder, so it leaves run null, which is why the test for an unknown command
    // looks at both.
    int (*run)(book::TBook&) = command == "info"    ? Info
                               : command == "list"  ? List
                               : command == "check" ? Check
                               : command == "links" ? Links
                                                    : nullptr;
    if (run == nullptr && !extract) {
        std::cerr << "folioquay-inspect: " << platform::Format(platform::Tr("unknown command %s"), command)
                  << "\n"
                  << Usage();
        return 2;
    }
    try {
        book::TBook b(argv[2], extract);
        // This has to come before the command runs, because the conversions to UTF-8 rely on the
        // current code page. A book without a mark, shown by 0, leaves the current one in place.
        if (b.MarkedCodePage() != 0)
            platform::CodePage::SetCurrent(b.MarkedCodePage());
        return extract ? tools::Extract(b, argv[3]) : run(b);
    } catch (const std::system_error& e) {
        std::cerr << "folioquay-inspect: " << argv[2] << ": " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "folioquay-inspect: " << e.what() << "\n";
        return 2;
    }
}
