// folioquay-pack: writes a book container from a folder of pages and a
// settings file, either as a book file of its own or appended to a copy of the
// reader (a single-file book).

#include "book/CommandNames.h"
#include "book/Fields.h"
#include "tools/SourceFolder.h"
#include "tools/pack/Pack.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <glib.h>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: folioquay-pack SRC_DIR -o OUT [--settings FILE] [--codepage NNNN] [--exe [--reader PATH]]\n"
    "                      [--include-hidden] [--skip-broken-links]\n"
    "\n"
    "Every file under SRC_DIR becomes a page named \"/\" + its path below SRC_DIR,\n"
    "in sorted order. A symbolic link is packed under its own name: a link to a\n"
    "file with that file's bytes, a link to a folder with that folder's files.\n"
    "A dangling link, or one that leads back into a folder it lies in, is an\n"
    "error naming it; --skip-broken-links leaves such links out with a warning.\n"
    "Files and folders whose names start with \".\" (.buildinfo, .git) are left\n"
    "out unless --include-hidden is given. The settings file is a key file with a [Book] group whose\n"
    "keys are the container's field names (Title, WindowWidth, StartPage, ...);\n"
    "Icon, Fonts, SkinImage, SplashImage, ToolbarButtons and SkinButtons name\n"
    "files relative to the settings file. Texts are UTF-8 and are stored in the\n"
    "book's code page (CP1252 unless --codepage says otherwise).\n"
    "Without settings the book gets an 800x600 sizeable window titled after the\n"
    "folder, a BookGuid derived from its title, and /index.html as its start\n"
    "page when there is one.\n"
    "--exe writes a copy of the reader with the book appended, marked executable;\n"
    "the reader is the folioquay program built with this tool unless --reader\n"
    "names another.\n";

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command line that cannot be used: the message, then the usage.
struct UsageError : Failure {
    using Failure::Failure;
};

// RAII holders for the GLib objects used here.
struct KeyFileDeleter {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

std::string GErrorText(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure("cannot open " + path.string() + ": " + std::strerror(errno));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        throw Failure("cannot read " + path.string());
    return std::move(buffer).str();
}

// Converts UTF-8 text to the book's code page.
class TextConverter {
public:
    explicit TextConverter(std::string charset) : charset_(std::move(charset)) {}

    std::string operator()(std::string_view utf8, const std::string& what) const {
        if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr))
            throw Failure(what + " is not valid UTF-8");
        GError* error = nullptr;
        gsize written = 0;
        GCharPtr out(g_convert(utf8.data(), static_cast<gssize>(utf8.size()), charset_.c_str(), "UTF-8",
                               nullptr, &written, &error));
        if (!out)
            throw Failure(what + " cannot be stored in " + charset_ + ": " + GErrorText(error));
        return std::string(out.get(), written);
    }

    const std::string& Charset() const { return charset_; }

private:
    std::string charset_;
};

// Numbers in settings: decimal, or hexadecimal with 0x (so a colour can be
// written 0xFF00000F), within the range of the field.
int64_t ParseNumber(const std::string& text, int64_t min, int64_t max, const std::string& key) {
    std::string t = text;
    t.erase(0, t.find_first_not_of(" \t"));
    t.erase(t.find_last_not_of(" \t") + 1);
    if (t.empty())
        throw Failure(key + ": a number is expected");
    bool negative = t[0] == '-';
    std::string digits = negative || t[0] == '+' ? t.substr(1) : t;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    }
    if (digits.empty() ||
        digits.find_first_not_of(base == 16 ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos ||
        digits.size() > 12)
        throw Failure(key + ": \"" + text + "\" is not a number");
    int64_t value = std::stoll(digits, nullptr, base);
    if (negative)
        value = -value;
    if (value < min || value > max)
        throw Failure(key + ": " + text + " is out of range");
    return value;
}

// The viewer's commands by name, so settings may say "Home" instead of 4;
// the names are the buttons' hints.
const std::map<std::string, uint32_t>& CommandCodes() {
    static const std::map<std::string, uint32_t> codes = [] {
        std::map<std::string, uint32_t> byName;
        for (unsigned code = 0; code < 256; ++code) {
            std::string name(book::CommandName(code));
            if (name.empty())
                continue;
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            byName.emplace(std::move(name), code);
        }
        return byName;
    }();
    return codes;
}

uint32_t ParseKind(const std::string& text, const std::string& key) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    lower.erase(0, lower.find_first_not_of(" \t"));
    lower.erase(lower.find_last_not_of(" \t") + 1);
    auto it = CommandCodes().find(lower);
    if (it != CommandCodes().end())
        return it->second;
    return static_cast<uint32_t>(ParseNumber(text, 0, 0xFFFFFFFFLL, key));
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) {
        part.erase(0, part.find_first_not_of(" \t"));
        part.erase(part.find_last_not_of(" \t") + 1);
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

void ExpectSignature(const std::string& bytes, std::string_view signature, const char* kind,
                     const fs::path& file) {
    if (bytes.compare(0, signature.size(), signature) != 0)
        throw Failure(file.string() + " is not a " + kind + " file");
}

const std::string kPng("\x89PNG\r\n\x1a\n", 8);
const std::string kIco("\0\0\1\0", 4);

class SettingsReader {
public:
    SettingsReader(const fs::path& file, const TextConverter& convert) : file_(file), convert_(convert) {
        GError* error = nullptr;
        keys_.reset(g_key_file_new());
        if (!g_key_file_load_from_file(keys_.get(), file.c_str(), G_KEY_FILE_NONE, &error))
            throw Failure(file.string() + ": " + GErrorText(error));
        if (!g_key_file_has_group(keys_.get(), "Book"))
            throw Failure(file.string() + ": no [Book] group");
        base_ = file.parent_path();
    }

    void Apply(pack::BookSpec& s, std::string& startPage) {
        for (const book::TFieldDef& field : book::kContainerFields) {
            const std::string key(field.SettingKey);
            auto v = Raw(key.c_str());
            if (!v)
                continue;
            book::WithField(s, field.Id, [&](auto& member) { Set(field, key, *v, member); });
        }
        Text("StartPage", startPage);

        // A misspelt key would otherwise be dropped without a word.
        gsize count = 0;
        gchar** keys = g_key_file_get_keys(keys_.get(), "Book", &count, nullptr);
        std::string unknown;
        for (gsize i = 0; i < count; ++i)
            if (used_.count(keys[i]) == 0)
                unknown += std::string(unknown.empty() ? "" : ", ") + keys[i];
        g_strfreev(keys);
        if (!unknown.empty())
            throw Failure(file_.string() + ": unknown key in [Book]: " + unknown);
    }

private:
    void Set(const book::TFieldDef&, const std::string& key, const std::string& v, std::string& field) {
        field = convert_(v, key);
    }
    void Set(const book::TFieldDef& f, const std::string& key, const std::string& v, uint8_t& field) {
        field = f.Encoding == book::TEncoding::Flag ? ParseFlag(v, key.c_str())
                                                    : static_cast<uint8_t>(ParseNumber(v, 0, 255, key));
    }
    void Set(const book::TFieldDef&, const std::string& key, const std::string& v, uint32_t& field) {
        field = static_cast<uint32_t>(ParseNumber(v, 0, 0xFFFFFFFFLL, key));
    }
    void Set(const book::TFieldDef& f, const std::string& key, const std::string& v, int32_t& field) {
        // A colour may be written as its unsigned bit pattern (0xFF00000F).
        field =
            f.Encoding == book::TEncoding::Colour
                ? static_cast<int32_t>(static_cast<uint32_t>(ParseNumber(v, INT32_MIN, 0xFFFFFFFFLL, key)))
                : static_cast<int32_t>(ParseNumber(v, INT32_MIN, INT32_MAX, key));
    }
    void Set(const book::TFieldDef&, const std::string& key, const std::string& v,
             std::array<uint8_t, 8>& field) {
        auto parts = Split(v, ',');
        if (parts.size() != 8)
            throw Failure(key + ": eight byte values are expected");
        for (size_t i = 0; i < 8; ++i)
            field[i] = static_cast<uint8_t>(ParseNumber(parts[i], 0, 255, key));
    }
    void Set(const book::TFieldDef&, const std::string& key, const std::string& v, pack::Rect& field) {
        auto parts = Split(v, ',');
        if (parts.size() != 4)
            throw Failure(key + ": left,top,right,bottom is expected");
        int32_t r[4];
        for (size_t i = 0; i < 4; ++i)
            r[i] = static_cast<int32_t>(ParseNumber(parts[i], INT32_MIN, INT32_MAX, key));
        field = {r[0], r[1], r[2], r[3]};
    }
    void Set(const book::TFieldDef&, const std::string&, const std::string& v,
             std::optional<std::string>& field) {
        std::string icon = ReadFile(Path(v));
        ExpectSignature(icon, kIco, "Windows icon", Path(v));
        field = std::move(icon);
    }
    void Set(const book::TFieldDef&, const std::string&, const std::string& v,
             std::vector<pack::Payload>& field) {
        for (const auto& name : Split(v, ';'))
            field.emplace_back(ReadFile(Path(name)));
    }
    void Set(const book::TFieldDef&, const std::string&, const std::string& v, pack::Payload& field) {
        field = Picture(v, kPng, "PNG");
    }
    void Set(const book::TFieldDef&, const std::string& key, const std::string& v,
             std::vector<pack::ToolbarButtonSpec>& field) {
        for (const auto& item : Split(v, ',')) {
            pack::ToolbarButtonSpec button;
            auto colon = item.find(':');
            button.Kind = ParseKind(item.substr(0, colon), key);
            if (colon != std::string::npos)
                button.Bitmap = Picture(item.substr(colon + 1), "BM", "Windows bitmap");
            field.push_back(std::move(button));
        }
    }
    void Set(const book::TFieldDef&, const std::string& key, const std::string& v,
             std::vector<pack::SkinButtonSpec>& field) {
        for (const auto& item : Split(v, ';')) {
            auto parts = Split(item, ':');
            if (parts.size() != 4)
                throw Failure(key + ": kind:left:top:image.png is expected, not \"" + item + "\"");
            pack::SkinButtonSpec button;
            button.Kind = ParseKind(parts[0], key);
            button.Left = static_cast<int32_t>(ParseNumber(parts[1], INT32_MIN, INT32_MAX, key));
            button.Top = static_cast<int32_t>(ParseNumber(parts[2], INT32_MIN, INT32_MAX, key));
            button.Image = Picture(parts[3], kPng, "PNG");
            field.push_back(std::move(button));
        }
    }

    std::optional<std::string> Raw(const char* key) {
        used_.insert(key);
        if (!g_key_file_has_key(keys_.get(), "Book", key, nullptr))
            return std::nullopt;
        GError* error = nullptr;
        GCharPtr value(g_key_file_get_string(keys_.get(), "Book", key, &error));
        if (!value)
            throw Failure(std::string(key) + ": " + GErrorText(error));
        return std::string(value.get());
    }

    void Text(const char* key, std::string& field) {
        if (auto v = Raw(key))
            field = convert_(*v, key);
    }

    static uint8_t ParseFlag(const std::string& text, const char* key) {
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (lower == "true" || lower == "yes" || lower == "on")
            return 1;
        if (lower == "false" || lower == "no" || lower == "off")
            return 0;
        return static_cast<uint8_t>(ParseNumber(text, 0, 255, key));
    }

    fs::path Path(const std::string& name) const { return base_ / name; }

    pack::Payload Picture(const std::string& name, std::string_view signature, const char* kind) {
        std::string bytes = ReadFile(Path(name));
        ExpectSignature(bytes, signature, kind, Path(name));
        return pack::Payload(std::move(bytes));
    }

    fs::path file_;
    fs::path base_;
    const TextConverter& convert_;
    KeyFilePtr keys_;
    std::set<std::string> used_;
};

// A GUID for a book whose settings give none, derived from its title so that
// a rebuilt book keeps its per-book state.
std::string DerivedGuid(const std::string& title) {
    GCharPtr md5(
        g_compute_checksum_for_string(G_CHECKSUM_MD5, title.c_str(), static_cast<gssize>(title.size())));
    std::string hex(md5.get());
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20, 12);
}

fs::path DefaultReader() {
#ifdef FOLIOQUAY_READER_PATH
    if (fs::exists(FOLIOQUAY_READER_PATH))
        return FOLIOQUAY_READER_PATH;
#endif
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "folioquay";
    return self.parent_path() / "folioquay";
}

struct Options {
    fs::path source;
    fs::path output;
    std::optional<fs::path> settings;
    std::optional<fs::path> reader;
    int codepage = 1252;
    bool exe = false;
    bool includeHidden = false;
    bool skipBrokenLinks = false;
};

Options ParseArgs(int argc, char** argv) {
    Options o;
    bool haveOutput = false;
    bool haveSource = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            std::exit(0);
        } else if (arg == "-o" || arg == "--output") {
            o.output = value();
            haveOutput = true;
        } else if (arg == "--settings") {
            o.settings = value();
        } else if (arg == "--reader") {
            o.reader = value();
        } else if (arg == "--codepage") {
            o.codepage = static_cast<int>(ParseNumber(value(), 1, 65535, "--codepage"));
        } else if (arg == "--exe") {
            o.exe = true;
        } else if (arg == "--include-hidden") {
            o.includeHidden = true;
        } else if (arg == "--skip-broken-links") {
            o.skipBrokenLinks = true;
        } else if (!arg.empty() && arg[0] == '-') {
            throw UsageError("unknown option " + arg);
        } else if (!haveSource) {
            o.source = arg;
            haveSource = true;
        } else {
            throw UsageError("more than one source folder given");
        }
    }
    if (!haveSource || !haveOutput)
        throw UsageError("a source folder and -o OUT are required");
    return o;
}

int Run(int argc, char** argv) {
    Options o = ParseArgs(argc, argv);
    if (!fs::is_directory(o.source))
        throw Failure(o.source.string() + " is not a folder");
    TextConverter convert("CP" + std::to_string(o.codepage));

    pack::BookSpec bookSpec;
    // What a book without settings gets: a plain sizeable window that any
    // desktop can show, titled after its folder.
    fs::path folder = fs::absolute(o.source).lexically_normal();
    if (folder.filename().empty())
        folder = folder.parent_path();
    try {
        bookSpec.Title = convert(folder.filename().string(), "the folder name");
    } catch (const Failure&) {
        bookSpec.Title = "Book";
    }
    bookSpec.WindowWidth = 800;
    bookSpec.WindowHeight = 600;
    bookSpec.BorderStyleCode = 2;
    bookSpec.ShowSystemMenu = bookSpec.ShowMaximizeButton = bookSpec.ShowMinimizeButton = 1;
    std::string startPage;
    if (o.settings) {
        SettingsReader reader(*o.settings, convert);
        reader.Apply(bookSpec, startPage);
    }
    if (bookSpec.BookGuid.empty())
        bookSpec.BookGuid = DerivedGuid(bookSpec.Title);

    tools::SourceOptions sourceOptions;
    sourceOptions.IncludeHidden = o.includeHidden;
    sourceOptions.SkipBrokenLinks = o.skipBrokenLinks;
    sourceOptions.Skip = {o.output};
    if (o.settings)
        sourceOptions.Skip.push_back(*o.settings);
    sourceOptions.Warn = [](const std::string& message) {
        std::cerr << "folioquay-pack: warning: " << message << "\n";
    };
    std::vector<tools::SourceFile> files;
    try {
        files = tools::CollectSource(o.source, sourceOptions);
    } catch (const tools::SourceError& e) {
        throw Failure(e.what());
    }

    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const tools::SourceFile& f : files)
        paths.push_back(convert(f.Name, "page name " + f.Name));
    // Without a StartPage the reader opens the first entry; an index page,
    // where there is one, is the better first page.
    if (startPage.empty())
        for (const std::string& p : paths)
            if (p == "/index.html" || p == "/index.htm") {
                startPage = p;
                break;
            }
    if (!startPage.empty() && std::none_of(paths.begin(), paths.end(), [&](const std::string& p) {
            return g_ascii_strcasecmp(p.c_str(), startPage.c_str()) == 0;
        }))
        std::cerr << "folioquay-pack: warning: StartPage is not one of the pages\n";

    fs::path reader;
    if (o.exe) {
        reader = o.reader ? *o.reader : DefaultReader();
        if (!fs::is_regular_file(reader))
            throw Failure("reader executable " + reader.string() + " not found (give it with --reader)");
    }

    // Written beside the output and renamed at the end, so a failed run never
    // leaves a half-written book under the output's name.
    fs::path temp = o.output;
    temp += ".tmp";
    try {
        pack::ContainerWriter writer(temp.string(), bookSpec, o.exe ? reader.string() : std::string());
        for (size_t i = 0; i < files.size(); ++i)
            writer.AddPlainPage(paths[i], ReadFile(files[i].File));
        writer.Finish(startPage);
        if (o.exe && ::chmod(temp.c_str(), 0755) != 0)
            throw Failure("cannot mark " + temp.string() + " executable: " + std::strerror(errno));
        fs::rename(temp, o.output);
    } catch (...) {
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "folioquay-pack: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "folioquay-pack: " << e.what() << "\n";
        return 1;
    }
}
