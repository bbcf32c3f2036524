// folioquay-pack: writes a book container from a folder of pages and a
// settings file, either as a book file of its own or appended to a copy of the
// reader (a single-file book).

#include "book/Book.h"
#include "book/Fields.h"
#include "platform/CodePage.h"
#include "tools/LinkCheck.h"
#include "tools/PagePacker.h"
#include "tools/Settings.h"
#include "tools/SourceFolder.h"
#include "tools/pack/Pack.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <glib.h>
#include <iostream>
#include <optional>
#include <sched.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

#ifndef FOLIOQUAY_INSTALLED_READER
#define FOLIOQUAY_INSTALLED_READER "/usr/local/bin/folioquay"
#endif

namespace {

constexpr const char* kUsage =
    "usage: folioquay-pack SRC_DIR -o OUT [--settings FILE] [--codepage NNNN] [--exe [--reader PATH]]\n"
    "                      [--include-hidden] [--skip-broken-links] [--strict | --no-link-check]\n"
    "                      [--jobs N]\n"
    "\n"
    "Every file under SRC_DIR becomes a page named \"/\" + its path below SRC_DIR,\n"
    "in sorted order. A symbolic link is packed under its own name: a link to a\n"
    "file with that file's bytes, a link to a folder with that folder's files.\n"
    "A dangling link, or one that leads back into a folder it lies in, is an\n"
    "error naming it; --skip-broken-links leaves such links out with a warning.\n"
    "Files and folders whose names start with \".\" (.buildinfo, .git) are left\n"
    "out unless --include-hidden is given.\n"
    "\n"
    "The settings file is a key file with a [Book] group whose keys are the\n"
    "container's field names (Title, WindowWidth, StartPage, ...); Icon, Fonts,\n"
    "SkinImage, SplashImage, ToolbarButtons and SkinButtons name files relative\n"
    "to the settings file. Flags are true/false (yes/no, 1/0); toolbar and skin\n"
    "buttons are command names (Back, Forward, Stop, Refresh, Home, Find, Print,\n"
    "About, Close); colours are #RRGGBB, or 0xAABBGGRR as stored (0xFF0000NN is\n"
    "system colour NN). Every mistake in it is reported, as FILE:LINE: message,\n"
    "and nothing is written (exit 2).\n"
    "Keys left out, or no settings at all, give a sizeable 1000x720 window titled\n"
    "after the folder, a toolbar on top with Back, Forward, Home, Refresh, Find,\n"
    "Print and Close at 24x24, the last page viewed reopened, a BookGuid derived\n"
    "from the title and the names at the folder's top level (set BookGuid to keep\n"
    "readers' state across editions that change those), and /index.html as the\n"
    "start page when there is one.\n"
    "\n"
    "Texts are UTF-8 in the settings file. The book is stored in code page 1252\n"
    "when every text and page name fits it, else in UTF-8 (65001), which is said;\n"
    "--codepage NNNN (or CodePage=NNNN in the settings) asks for one, and a text\n"
    "it cannot hold is an error. The book carries its code page.\n"
    "\n"
    "Links between pages are checked as the reader resolves them: a reference to\n"
    "a file the book does not hold is a warning (--strict: an error, and no book\n"
    "is written; --no-link-check: not checked). folioquay-inspect links BOOK\n"
    "lists them, with the pages that nothing reaches from the start page.\n"
    "Pages are compressed on every core (--jobs N for N threads); the book is the\n"
    "same whatever N is. A progress line is shown when the output is a terminal.\n"
    "\n"
    "--exe writes a copy of the reader, without its debug sections, with the\n"
    "book appended, marked executable. The reader is the folioquay program\n"
    "beside this tool, else (when this tool runs from its build tree) the one\n"
    "built with it, else " FOLIOQUAY_INSTALLED_READER ", unless --reader names another.\n";

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command line that cannot be used: the message, then the usage.
struct UsageError : Failure {
    using Failure::Failure;
};

// Mistakes of the author's (settings, texts the code page cannot hold),
// each already a full line; exit 2.
struct SettingsErrors : std::runtime_error {
    explicit SettingsErrors(std::vector<std::string> lines)
        : std::runtime_error("settings"), Lines(std::move(lines)) {}
    std::vector<std::string> Lines;
};

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure("cannot open " + path.string() + ": " + std::strerror(errno));
    // Read in steps rather than through rdbuf(), which leaves the stream
    // good when the read fails (a folder opens, and reads as nothing).
    std::string text;
    char chunk[4096];
    errno = 0;
    while (in.read(chunk, sizeof chunk), in.gcount() > 0)
        text.append(chunk, static_cast<size_t>(in.gcount()));
    if (in.bad())
        throw Failure("cannot read " + path.string() +
                      (errno != 0 ? ": " + std::string(std::strerror(errno)) : ""));
    return text;
}

// A GUID for a book whose settings give none, derived from its title and
// the names at its folder's top level, so that a rebuilt book keeps its
// per-book state (last page, zoom, pages' storage) while two books whose
// folders share a name (every "html" of the system's documentation) do not
// share theirs.
std::string DerivedGuid(const std::string& title, const std::vector<std::string>& pageNames) {
    std::set<std::string> top;
    for (const std::string& name : pageNames)
        top.insert(name.substr(0, name.find('/', 1)));
    std::string identity = title;
    for (const std::string& name : top)
        identity.append(1, '\0').append(name);
    GCharPtr md5(
        g_compute_checksum_for_string(G_CHECKSUM_MD5, identity.data(), static_cast<gssize>(identity.size())));
    std::string hex(md5.get());
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20, 12);
}

// The reader --exe copies when --reader names none: the one beside this
// program (installed together, or both copied to one folder), then, when this
// program is the one in the build tree, the reader built there, then the
// installed reader. The build tree's reader is never taken by a packer that
// runs from elsewhere: an installed packer would copy whatever that folder
// holds at the time.
fs::path DefaultReader() {
    std::vector<fs::path> candidates;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        candidates.push_back(self.parent_path() / "folioquay");
#if defined(FOLIOQUAY_BUILD_READER) && defined(FOLIOQUAY_BUILD_PACKER)
    if (!ec && fs::equivalent(self, FOLIOQUAY_BUILD_PACKER, ec))
        candidates.push_back(FOLIOQUAY_BUILD_READER);
#endif
    candidates.push_back(FOLIOQUAY_INSTALLED_READER);
    std::string tried;
    for (const fs::path& candidate : candidates) {
        if (fs::is_regular_file(candidate, ec))
            return candidate;
        tried += (tried.empty() ? "" : ", ") + candidate.string();
    }
    throw Failure("no reader to copy (looked for " + tried + "); give it with --reader");
}

struct Options {
    fs::path source;
    fs::path output;
    std::optional<fs::path> settings;
    std::optional<fs::path> reader;
    std::optional<int> codepage;
    bool exe = false;
    bool includeHidden = false;
    bool skipBrokenLinks = false;
    bool strict = false;
    bool linkCheck = true;
    unsigned jobs = 0; // one per core
};

int64_t OptionNumber(const std::string& option, const std::string& text, int64_t min, int64_t max) {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || n < min || n > max)
        throw UsageError(option + ": " + text + " is not a number from " + std::to_string(min) + " to " +
                         std::to_string(max));
    return n;
}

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
            o.codepage = static_cast<int>(OptionNumber(arg, value(), 1, 65535));
        } else if (arg == "--jobs") {
            o.jobs = static_cast<unsigned>(OptionNumber(arg, value(), 1, 1024));
        } else if (arg == "--exe") {
            o.exe = true;
        } else if (arg == "--include-hidden") {
            o.includeHidden = true;
        } else if (arg == "--skip-broken-links") {
            o.skipBrokenLinks = true;
        } else if (arg == "--strict") {
            o.strict = true;
        } else if (arg == "--no-link-check") {
            o.linkCheck = false;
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

// One text of the book, in UTF-8, and where it came from, for messages.
struct BookText {
    std::string* Value;
    std::string Where; // "book.ini:4: Title" or "page name /x.html"
};

std::string Megabytes(uint64_t bytes) {
    char buffer[32];
    if (bytes < 1000000)
        std::snprintf(buffer, sizeof buffer, "%.0f kB", static_cast<double>(bytes) / 1e3);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return buffer;
}

// The reader without its debug sections, written to a temporary file beside
// the output; empty when objcopy is missing (the reader is then copied whole).
fs::path StrippedReader(const fs::path& reader, const fs::path& beside) {
    fs::path stripped = beside;
    stripped += ".reader";
    std::string in = reader.string();
    std::string out = stripped.string();
    std::vector<char*> argv = {const_cast<char*>("objcopy"), const_cast<char*>("--strip-debug"), in.data(),
                               out.data(), nullptr};
    gint status = 0;
    GError* error = nullptr;
    gchar* err = nullptr;
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                                  nullptr, nullptr, nullptr, &err, &status, &error);
    std::string why = error != nullptr ? error->message : err != nullptr ? g_strstrip(err) : "";
    g_clear_error(&error);
    g_free(err);
    // Without a word of its own, the way it ended (its exit status) is the
    // reason.
    const bool ended = ran && g_spawn_check_wait_status(status, &error);
    if (why.empty() && error != nullptr)
        why = error->message;
    g_clear_error(&error);
    if (!ended) {
        std::error_code ec;
        fs::remove(stripped, ec);
        std::cerr << "folioquay-pack: warning: the reader is copied with its debug sections: objcopy failed"
                  << (why.empty() ? "" : ": " + why) << "\n";
        return {};
    }
    return stripped;
}

// The cores this process may run on (a taskset or a container's limit), not
// all the machine has.
unsigned CoresToUse() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

int Run(int argc, char** argv) {
    Options o = ParseArgs(argc, argv);
    struct stat source {};
    if (::stat(o.source.c_str(), &source) != 0)
        throw Failure(o.source.string() + " is not a folder: " + std::strerror(errno));
    if (!S_ISDIR(source.st_mode))
        throw Failure(o.source.string() + " is not a folder");

    tools::BookSettings settings = tools::DefaultSettings();
    // A book without a title is called after its folder.
    fs::path folder = fs::absolute(o.source).lexically_normal();
    if (folder.filename().empty())
        folder = folder.parent_path();
    const std::string folderName = folder.filename().string();
    settings.Book.Title = g_utf8_validate(folderName.data(), static_cast<gssize>(folderName.size()), nullptr)
                              ? folderName
                              : "Book";

    std::vector<std::string> errors;
    const std::string settingsName = o.settings ? o.settings->string() : std::string();
    if (o.settings) {
        std::string text;
        try {
            text = ReadFile(*o.settings);
        } catch (const Failure& e) {
            throw SettingsErrors({e.what()});
        }
        tools::ApplySettings(tools::ParseSettingsText(text), settingsName, o.settings->parent_path(),
                             settings, errors);
    }
    pack::BookSpec& layout = settings.Book;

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

    // Page names are looked up with letter case ignored, in the book's code
    // page; UTF-8 folding agrees with every code page on the names it holds.
    const platform::CodePage unicode(platform::CodePage::kUtf8);
    std::vector<std::string> names;
    names.reserve(files.size());
    for (tools::SourceFile& f : files) {
        if (!g_utf8_validate(f.Name.data(), static_cast<gssize>(f.Name.size()), nullptr))
            errors.push_back(f.File.string() + ": the file name is not UTF-8");
        names.push_back(f.Name);
    }
    const std::string where = settingsName.empty() ? std::string("settings") : settingsName;
    if (!settings.StartPage.empty()) {
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) {
                return unicode.EqualsIgnoreCase(n, settings.StartPage);
            }))
            errors.push_back(where + ":" + std::to_string(settings.StartPageLine) + ": StartPage: \"" +
                             settings.StartPage + "\" is not a page of the book");
    } else {
        // Without a StartPage the reader opens the first entry; an index
        // page, where there is one, is the better first page.
        for (const std::string& n : names)
            if (n == "/index.html" || n == "/index.htm") {
                settings.StartPage = n;
                break;
            }
    }
    if (!errors.empty())
        throw SettingsErrors(errors);

    // Every text of the book, for the choice of its code page.
    std::vector<BookText> texts;
    auto lineOf = [&](std::string_view key) {
        for (const auto& [k, line] : settings.TextLines)
            if (k == key)
                return where + ":" + std::to_string(line) + ": ";
        return std::string();
    };
    bool reservedMark = true;
    for (const book::TFieldDef& field : book::kContainerFields)
        book::WithField(layout, field.Id, [&](auto& member) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, std::string>) {
                if (field.Id == book::TFieldId::Reserved3 && !lineOf(field.SettingKey).empty())
                    reservedMark = false;
                const std::string line = lineOf(field.SettingKey);
                texts.push_back({&member, (line.empty() ? std::string("the folder's name as ") : line) +
                                              std::string(field.SettingKey)});
            }
        });
    texts.push_back({&settings.StartPage, lineOf("StartPage") + "StartPage"});
    for (std::string& n : names)
        texts.push_back({&n, "page name " + n});

    const std::optional<int> asked = o.codepage ? o.codepage : settings.CodePage;
    int number = asked.value_or(1252);
    if (!platform::CodePage::Supported(number))
        throw SettingsErrors({"code page " + std::to_string(number) + " is not known here"});
    if (!asked) {
        const platform::CodePage latin(number);
        for (const BookText& t : texts)
            if (std::string missing = latin.FirstMissing(*t.Value); !missing.empty()) {
                std::cerr
                    << "folioquay-pack: " << t.Where << " holds \"" << missing
                    << "\", which code page 1252 lacks: the book's texts are stored as UTF-8 (code page "
                    << platform::CodePage::kUtf8 << ")\n";
                number = platform::CodePage::kUtf8;
                break;
            }
    }
    const platform::CodePage codePage(number);
    for (const BookText& t : texts) {
        if (std::string missing = codePage.FirstMissing(*t.Value); !missing.empty()) {
            errors.push_back(t.Where + ": \"" + missing + "\" is not in code page " + std::to_string(number));
            continue;
        }
        std::string stored;
        codePage.FromUtf8(*t.Value, stored);
        *t.Value = std::move(stored);
    }
    if (!errors.empty())
        throw SettingsErrors(errors);
    if (reservedMark)
        layout.Reserved3 = book::CodePageMark(number);
    if (layout.BookGuid.empty())
        layout.BookGuid = DerivedGuid(layout.Title, names);

    fs::path reader;
    if (o.exe) {
        reader = o.reader ? *o.reader : DefaultReader();
        if (o.reader && !fs::is_regular_file(reader))
            throw Failure("reader executable " + reader.string() + " not found (give it with --reader)");
    }

    // Written beside the output and renamed at the end, so a failed run never
    // leaves a half-written book under the output's name.
    fs::path temp = o.output;
    temp += ".tmp";
    fs::path stripped;
    try {
        if (o.exe)
            stripped = StrippedReader(reader, o.output);
        const fs::path prefix = stripped.empty() ? reader : stripped;
        pack::ContainerWriter writer(temp.string(), layout, o.exe ? prefix.string() : std::string());
        tools::PackOptions packOptions;
        packOptions.Jobs = o.jobs != 0 ? o.jobs : CoresToUse();
        packOptions.Level = layout.CompressionLevel;
        packOptions.Progress = ::isatty(STDERR_FILENO) != 0;
        std::vector<std::vector<std::string>> references;
        if (o.linkCheck) {
            packOptions.References = &references;
            packOptions.CodePage = &codePage;
        }
        std::vector<tools::PageFile> pages;
        pages.reserve(files.size());
        for (size_t i = 0; i < files.size(); ++i)
            pages.push_back({names[i], files[i].Name, files[i].File});
        tools::PackPages(pages, writer, packOptions);
        writer.Finish(settings.StartPage);

        // The links, checked in the written book as the reader will find
        // its pages.
        platform::CodePage::SetCurrent(number);
        const book::TBook written(temp.string());
        const tools::LinkReport links =
            o.linkCheck ? tools::CheckLinks(written, references, packOptions.Jobs) : tools::LinkReport{};
        // Written at once: a large folder can have thousands.
        std::string warnings;
        for (const auto& [from, reference] : links.Broken)
            warnings.append("folioquay-pack: ")
                .append(o.strict ? "" : "warning: ")
                .append(from)
                .append(" refers to ")
                .append(reference)
                .append(", which the book does not hold\n");
        std::cerr << warnings;
        if (o.strict && !links.Broken.empty())
            throw Failure(std::to_string(links.Broken.size()) +
                          " broken references (--strict): no book written");
        if (o.exe && ::chmod(temp.c_str(), 0755) != 0)
            throw Failure("cannot mark " + temp.string() + " executable: " + std::strerror(errno));
        fs::rename(temp, o.output);
        if (!stripped.empty()) {
            const uint64_t readerSize = fs::file_size(stripped);
            const uint64_t total = fs::file_size(o.output);
            fs::remove(stripped);
            std::cerr << "folioquay-pack: " << o.output.string() << ": " << Megabytes(total) << " (reader "
                      << Megabytes(readerSize) << " without debug sections, book "
                      << Megabytes(total - readerSize) << ")\n";
        }
    } catch (...) {
        std::error_code ec;
        fs::remove(temp, ec);
        if (!stripped.empty())
            fs::remove(stripped, ec);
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
    } catch (const SettingsErrors& e) {
        for (const std::string& line : e.Lines)
            std::cerr << line << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "folioquay-pack: " << e.what() << "\n";
        return 1;
    }
}
