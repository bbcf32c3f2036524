// folioquay-inspect: shows what a book holds (info, list) and whether every
// item of it can be read (check). It reads through the reader's own book
// library, so it sees a book exactly as the reader does, and it never writes
// a page out.

#include "book/Book.h"
#include "platform/CodePage.h"
#include "platform/JsonString.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <zlib.h>

namespace {

constexpr const char* kUsage = "usage: folioquay-inspect info|list|check BOOK\n"
                               "  info   every setting as one JSON object\n"
                               "  list   SIZE<TAB>CRC32<TAB>PATH for each directory entry\n"
                               "  check  exit 0 when the book and all its pages are sound, 1 when some\n"
                               "         item is damaged (one line each), 2 when it cannot be loaded\n";

// Book text is in the code page; JSON wants UTF-8.
std::string Text(std::string_view ansi) {
    return platform::JsonString(platform::AnsiToUtf8(ansi));
}

// One JSON object, written member by member in the order given.
class JsonObject {
public:
    explicit JsonObject(std::ostream& out, int indent = 2) : out_(out), indent_(indent) { out_ << "{"; }

    void Raw(const char* name, const std::string& json) {
        out_ << (first_ ? "\n" : ",\n") << std::string(static_cast<size_t>(indent_), ' ')
             << platform::JsonString(name) << ": " << json;
        first_ = false;
    }
    void Str(const char* name, std::string_view ansi) { Raw(name, Text(ansi)); }
    void Num(const char* name, int64_t v) { Raw(name, std::to_string(v)); }
    void Bool(const char* name, bool v) { Raw(name, v ? "true" : "false"); }
    void Close() { out_ << "\n" << std::string(static_cast<size_t>(indent_ - 2), ' ') << "}"; }

private:
    std::ostream& out_;
    int indent_;
    bool first_ = true;
};

int Info(book::TBook& b) {
    std::ostream& out = std::cout;
    JsonObject o(out);
    o.Bool("IsLoaded", b.IsLoaded);
    if (!b.IsLoaded)
        o.Raw("LoadError", platform::JsonString(b.LoadError()));
    o.Num("HeaderOffset", b.HeaderOffset);
    o.Str("BookGuid", b.BookGuid);
    o.Str("Title", b.Title);
    o.Str("AuthorName", b.AuthorName);
    o.Str("Description", b.Description);
    o.Str("AuthorEmail", b.AuthorEmail);
    o.Str("AuthorWebsite", b.AuthorWebsite);
    o.Bool("HasIcon", !b.BookIcon.Empty());
    o.Num("DisplayMode", b.DisplayMode);
    o.Num("ResolutionCode", b.ResolutionCode);
    o.Num("ScreenWidth", b.ScreenWidth);
    o.Num("ScreenHeight", b.ScreenHeight);
    o.Num("ScreenBitsPerPixel", b.ScreenBitsPerPixel);
    o.Num("FontCount", static_cast<int64_t>(b.FontStreams.size()));
    if (!b.FontErrors().empty()) {
        std::string list = "[";
        for (size_t i = 0; i < b.FontErrors().size(); ++i)
            list += (i ? ", " : "") + platform::JsonString(b.FontErrors()[i]);
        o.Raw("FontErrors", list + "]");
    }
    o.Num("InterfaceKind", b.InterfaceKind);
    o.Bool("Maximized", b.Maximized);
    o.Num("WindowWidth", b.WindowWidth);
    o.Num("WindowHeight", b.WindowHeight);
    o.Num("BorderStyleCode", b.BorderStyleCode);
    o.Bool("ShowSystemMenu", b.ShowSystemMenu);
    o.Bool("ShowMaximizeButton", b.ShowMaximizeButton);
    o.Bool("ShowMinimizeButton", b.ShowMinimizeButton);
    o.Bool("ToolbarVisible", b.ToolbarVisible);
    o.Num("ToolbarPosition", b.ToolbarPosition);
    o.Bool("ToolbarFlat", b.ToolbarFlat);
    o.Num("ToolbarButtonWidth", b.ToolbarButtonWidth);
    o.Num("ToolbarButtonHeight", b.ToolbarButtonHeight);
    o.Num("ToolbarColor", b.ToolbarColor);
    {
        std::string list = "[";
        for (size_t i = 0; i < b.ToolbarButtons.size(); ++i) {
            const auto& t = *b.ToolbarButtons[i];
            list += std::string(i ? ", " : "") + "{\"Kind\": " + std::to_string(t.Kind) +
                    ", \"Hint\": " + platform::JsonString(t.Hint) +
                    ", \"HasBitmap\": " + (t.HasBitmap ? "true" : "false") + "}";
        }
        o.Raw("ToolbarButtons", list + "]");
    }
    o.Raw("SkinImage", b.SkinImage.Empty()
                           ? "null"
                           : "{\"Width\": " + std::to_string(b.SkinImage.Width()) +
                                 ", \"Height\": " + std::to_string(b.SkinImage.Height()) + "}");
    o.Raw("BrowserRect", "[" + std::to_string(b.BrowserRect.Left) + ", " + std::to_string(b.BrowserRect.Top) +
                             ", " + std::to_string(b.BrowserRect.Right) + ", " +
                             std::to_string(b.BrowserRect.Bottom) + "]");
    {
        std::string list = "[";
        for (size_t i = 0; i < b.SkinButtons.size(); ++i) {
            const auto& s = *b.SkinButtons[i];
            list += std::string(i ? ", " : "") + "{\"Kind\": " + std::to_string(s.Kind) +
                    ", \"Left\": " + std::to_string(s.Left) + ", \"Top\": " + std::to_string(s.Top) +
                    ", \"Width\": " + std::to_string(s.Image.Width()) +
                    ", \"Height\": " + std::to_string(s.Image.Height()) + "}";
        }
        o.Raw("SkinButtons", list + "]");
    }
    o.Bool("DisableContextMenu", b.DisableContextMenu);
    o.Bool("DisableCopy", b.DisableCopy);
    o.Bool("DisableViewSource", b.DisableViewSource);
    o.Bool("DisablePrint", b.DisablePrint);
    o.Str("ContextMenuMessage", b.ContextMenuMessage);
    o.Bool("SplashEnabled", b.SplashEnabled);
    o.Num("SplashMode", b.SplashMode);
    o.Num("SplashDuration", b.SplashDuration);
    o.Raw("SplashImage", b.SplashImage.Empty()
                             ? "null"
                             : "{\"Width\": " + std::to_string(b.SplashImage.Width()) +
                                   ", \"Height\": " + std::to_string(b.SplashImage.Height()) + "}");
    o.Bool("ShowOpeningMessage", b.ShowOpeningMessage);
    o.Str("OpeningMessage", b.OpeningMessage);
    o.Bool("StayOnTop", b.StayOnTop);
    o.Bool("DisableScreenSaver", b.DisableScreenSaver);
    o.Bool("RememberLastPage", b.RememberLastPage);
    o.Bool("ShowClosingMessage", b.ShowClosingMessage);
    o.Str("ClosingMessage", b.ClosingMessage);
    o.Bool("EscapeCloses", b.EscapeCloses);
    o.Num("PageCount", static_cast<int64_t>(b.PageCount()));
    o.Str("StartPage", b.StartPage);
    o.Close();
    out << "\n";
    return 0;
}

std::string Crc32Hex(const std::string& bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    std::string_view rest = bytes;
    while (!rest.empty()) {
        size_t n = std::min<size_t>(rest.size(), size_t{1} << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(n));
        rest.remove_prefix(n);
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFUL));
    return buf;
}

int List(book::TBook& b) {
    if (!b.IsLoaded) {
        std::cerr << "folioquay-inspect: the book cannot be loaded: " << b.LoadError() << "\n";
        return 2;
    }
    std::string page;
    for (size_t i = 0; i < b.PageCount(); ++i) {
        page.clear();
        std::string path = platform::AnsiToUtf8(b.EntryPath(i));
        if (b.ExtractEntry(i, page))
            std::cout << page.size() << '\t' << Crc32Hex(page) << '\t' << path << '\n';
        else
            std::cout << "-\tdamaged\t" << path << '\n';
    }
    return 0;
}

int Check(book::TBook& b) {
    if (!b.IsLoaded) {
        std::cout << "not loadable: " << b.LoadError() << "\n";
        return 2;
    }
    int damaged = 0;
    for (const std::string& e : b.FontErrors()) {
        std::cout << "font: " << e << "\n";
        ++damaged;
    }
    std::string page;
    for (size_t i = 0; i < b.PageCount(); ++i) {
        page.clear();
        std::string error;
        if (!b.ExtractEntry(i, page, &error)) {
            std::cout << "page " << platform::AnsiToUtf8(b.EntryPath(i)) << ": " << error << "\n";
            ++damaged;
        }
    }
    if (damaged != 0)
        return 1;
    std::cout << "ok: " << b.PageCount() << " pages, " << b.FontStreams.size() << " fonts\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << kUsage;
        return 2;
    }
    std::string command = argv[1];
    int (*run)(book::TBook&) = command == "info"    ? Info
                               : command == "list"  ? List
                               : command == "check" ? Check
                                                    : nullptr;
    if (run == nullptr) {
        std::cerr << "folioquay-inspect: unknown command " << command << "\n" << kUsage;
        return 2;
    }
    try {
        book::TBook b(argv[2]);
        return run(b);
    } catch (const std::system_error& e) {
        std::cerr << "folioquay-inspect: " << argv[2] << ": " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "folioquay-inspect: " << e.what() << "\n";
        return 2;
    }
}
