// folioquay-pack: writes a book container from a folder of pages and a
// settings file, either as a book file of its own or appended to a copy of the
// reader (a single-file book).

#include "book/Book.h"
#include "book/Fields.h"
#include "platform/CodePage.h"
#include "platform/Translation.h"
#include "tools/PackSteps.h"
#include "tools/Settings.h"
#include "tools/pack/Pack.h"
#include "tools/pack/Sign.h"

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
using platform::Tr;

#ifndef FOLIOQUAY_VERSION
// The fallback for a build that does not define the version; it is printed by --version and passed
// on to the manual page.
#define FOLIOQUAY_VERSION "unknown"
#endif

#ifndef FOLIOQUAY_INSTALLED_READER
// The last place DefaultReader looks. Usage() prints the same macro, so the help names the path
// that is really tried.
#define FOLIOQUAY_INSTALLED_READER "/usr/local/bin/folioquay"
#endif

namespace {

// The usage, in the author's language.
std::string Usage() {
    // The text holds one %s, near its end, which takes the path of the installed reader. A
    // translation has to keep it.
    return platform::Format(
        Tr("usage: folioquay-pack SRC_DIR -o OUT [--settings FILE] [--codepage NNNN] [--exe [--reader "
           "PATH]]\n"
           "                      [--include-hidden] [--skip-broken-links] [--strict | --no-link-check]\n"
           "                      [--jobs N] [--verbose] [--gunzip]\n"
           "       folioquay-pack --help | --help-settings | --version\n"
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
           "About, Close, Search, Bookmarks); colours are #RRGGBB, or 0xAABBGGRR as\n"
           "stored (0xFF0000NN is system colour NN). Every mistake in it is reported,\n"
           "as FILE:LINE: message, and nothing is written (exit 2). --help-settings\n"
           "lists every key with its type, default and values, as the manual page\n"
           "folioquay-book(5) does.\n"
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
           "a file the book does not hold is a warning, one line for each missing file\n"
           "with the number of references and the first pages that hold them\n"
           "(--verbose: one line for each reference; --strict: an error, and no book is\n"
           "written; --no-link-check: not checked). What a browser never fetches\n"
           "(<link rel=\"next\">, <link rev>, other schemes) is not checked.\n"
           "folioquay-inspect links BOOK lists them, with the pages that nothing\n"
           "reaches from the start page. --gunzip stores a file NAME.gz whose NAME the\n"
           "folder lacks decompressed under NAME, as documentation packages compress\n"
           "their larger pages.\n"
           "\n"
           "The written book is opened as the reader opens it: a book the reader would\n"
           "refuse (a splash or skin without its picture, a font that is no font) is an\n"
           "error naming the setting, and is not left on disk. Without StartPage and\n"
           "without /index.html, a book of more than one page is an error.\n"
           "Pages are compressed on every core (--jobs N for N threads); the book is the\n"
           "same whatever N is. A progress line is shown when the output is a terminal.\n"
           "\n"
           "--exe writes a copy of the reader, without its debug sections, with the\n"
           "book appended, marked executable. The reader is the folioquay program\n"
           "beside this tool, else (when this tool runs from its build tree) the one\n"
           "built with it, else %s, unless --reader names another.\n"),
        FOLIOQUAY_INSTALLED_READER);
}

// An error with a single message that stops the run. It has no handler of its own in main: the one
// for std::exception prints it and returns 1, while a UsageError derived from it is caught earlier
// and returns 2.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command line that cannot be used: the message, then the usage.
struct UsageError : Failure {
    using Failure::Failure;
};

// The reader --exe copies when --reader names none: the one beside this
// program (installed together, or both copied to one folder), then, when this
// program is the one in the build tree, the reader built there, then the
// installed reader. The build tree's reader is never taken by a packer that
// runs from elsewhere: an installed packer would copy whatever that folder
// holds at the time.
fs::path DefaultReader() {
    // Candidates are gathered in order of preference and the first that is a regular file wins.
    // With no match, the error lists each path that was tried.
    std::vector<fs::path> candidates;
    std::error_code ec;
    // The link leads to the running program itself, so its folder is found even when the program
    // was started through PATH. If it cannot be read, ec is set and the candidates that depend on
    // it are left out.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
        candidates.push_back(self.parent_path() / "folioquay");
#if defined(FOLIOQUAY_BUILD_READER) && defined(FOLIOQUAY_BUILD_PACKER)
    // This compares the files themselves and not their paths, so another spelling of the build
    // path still matches. With the ec argument a missing file gives false instead of an exception.
    if (!ec && fs::equivalent(self, FOLIOQUAY_BUILD_PACKER, ec))
        candidates.push_back(FOLIOQUAY_BUILD_READER);
#endif
    candidates.push_back(FOLIOQUAY_INSTALLED_READER);
    std::string tried;
    for (const fs::path& candidate : candidates) {
        // The overload with ec reports a path it cannot examine as no regular file, so the search
        // moves on to the next candidate instead of ending in an exception.
        if (fs::is_regular_file(candidate, ec))
            return candidate;
        tried += (tried.empty() ? "" : ", ") + candidate.string();
    }
    throw Failure(platform::Format(Tr("no reader to copy (looked for %s); give it with --reader"), tried));
}

// What the command line asks for. The request part is handed to the packing steps, while the other
// members are read by Run itself. Their initial values are what holds when an option is not given.
struct Options {
    tools::PackRequest request;
    std::optional<fs::path> reader;
    bool strict = false;
    bool linkCheck = true;
    bool verbose = false;
    unsigned jobs = 0; // one per core
};

// Reads a whole decimal number within min and max, both included, or throws a UsageError that
// names the option. Callers rely on the range when they cast the result to a smaller type.
int64_t OptionNumber(const std::string& option, const std::string& text, int64_t min, int64_t max) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    // Text after the digits is refused: for 12x the end pointer stops at the x. Empty text is
    // tested separately because its end pointer also stands on a terminating zero, just as after a
    // good number. A number too large for the type is caught through errno.
    if (text.empty() || *end != '\0' || errno != 0 || n < min || n > max)
        throw UsageError(
            platform::Format(Tr("%s: %s is not a number from %s to %s"), option, text, min, max));
    return n;
}

// Goes through the arguments once, from left to right. When an option with a value is repeated,
// the last one holds, whereas a second source folder is an error. Help and version options end the
// program as soon as they are reached, so a mistake before them is still reported and one after
// them is not.
Options ParseArgs(int argc, char** argv) {
    Options o;
    bool haveOutput = false;
    bool haveSource = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the following argument as the option's value and moves the loop's index past it,
        // so it must be called once at most for each option. It captures arg, a copy of the
        // option's text, which the message can still name.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError(platform::Format(Tr("%s needs a value"), arg));
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            std::cout << Usage();
            std::exit(0);
        } else if (arg == "--help-settings") {
            std::cout << tools::SettingsHelpText();
            std::exit(0);
        } else if (arg == "--settings-manual") {
            // The folioquay-book(5) manual page, which the build writes.
            std::cout << tools::SettingsManualPage(FOLIOQUAY_VERSION);
            std::exit(0);
        } else if (arg == "--version") {
            std::cout << "folioquay-pack " << FOLIOQUAY_VERSION << "\n"; // untranslated: name and version
            std::exit(0);
        } else if (arg == "-o" || arg == "--output") {
            o.request.Output = value();
            haveOutput = true;
        } else if (arg == "--settings") {
            o.request.Settings = value();
        } else if (arg == "--reader") {
            o.reader = value();
        } else if (arg == "--codepage") {
            o.request.CodePage = static_cast<int>(OptionNumber(arg, value(), 1, 65535));
        } else if (arg == "--jobs") {
            // Zero is refused here because the field uses 0 to mean that no number was given, in
            // which case Run counts the cores.
            o.jobs = static_cast<unsigned>(OptionNumber(arg, value(), 1, 1024));
        } else if (arg == "--exe") {
            o.request.Exe = true;
        } else if (arg == "--include-hidden") {
            o.request.IncludeHidden = true;
        } else if (arg == "--skip-broken-links") {
            o.request.SkipBrokenLinks = true;
        } else if (arg == "--strict") {
            o.strict = true;
        } else if (arg == "--no-link-check") {
            o.linkCheck = false;
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else if (arg == "--gunzip") {
            o.request.Gunzip = true;
        } else if (!arg.empty() && arg[0] == '-') {
            throw UsageError(platform::Format(Tr("unknown option %s"), arg));
        } else if (!haveSource) {
            o.request.Source = arg;
            haveSource = true;
        } else {
            throw UsageError(Tr("more than one source folder given"));
        }
    }
    // Checked after the loop, since the folder and the output may come in either order and among
    // the other options.
    if (!haveSource || !haveOutput)
        throw UsageError(Tr("a source folder and -o OUT are required"));
    return o;
}

// Units are decimal: 12345 bytes give 12 kB and 2500000 bytes give 2.5 MB. The change to megabytes
// comes at exactly 1000000 bytes.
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
    // The suffix is added to the file name and not as a new path component: for an output book the
    // file is book.reader in the same folder.
    fs::path stripped = beside;
    stripped += ".reader";
    std::string in = reader.string();
    std::string out = stripped.string();
    // The pointers lead into in and out, so both strings must stay alive until the spawn has
    // returned. The closing nullptr marks the end of the list. No shell is involved, so spaces or
    // quotes in a path need no escaping.
    std::vector<char*> argv = {const_cast<char*>("objcopy"), const_cast<char*>("--strip-debug"), in.data(),
                               out.data(), nullptr};
    gint status = 0;
    GError* error = nullptr;
    gchar* err = nullptr;
    // Waits for objcopy, which is looked up in PATH, and collects what it writes to standard
    // error. A false result means it could not be started; a true one says nothing yet about how
    // it ended, which the status tells.
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                                  nullptr, nullptr, nullptr, &err, &status, &error);
    // The reason is copied into a string before the memory behind it is released. An error from
    // starting the program comes first, then the program's own words without the surrounding
    // blanks, then nothing.
    std::string why = error != nullptr ? error->message : err != nullptr ? g_strstrip(err) : "";
    // This also sets the pointer back to null, which GLib requires before the same variable is
    // passed to another call.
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
        // A failed run may have left part of a file behind. Removing it with ec raises no
        // exception, so the warning is still printed and packing goes on with the full reader.
        fs::remove(stripped, ec);
        std::cerr
            << "folioquay-pack: "
            << (why.empty()
                    ? std::string(Tr("warning: the reader is copied with its debug sections: objcopy failed"))
                    : platform::Format(
                          Tr("warning: the reader is copied with its debug sections: objcopy failed: %s"),
                          why))
            << "\n";
        return {};
    }
    return stripped;
}

// The cores this process may run on (a taskset or a container's limit), not
// all the machine has.
unsigned CoresToUse() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call can fail, for one when the kernel's mask is larger than this set holds, and then
    // the count from the standard library is used. That count may be 0 when it is unknown, so it
    // is raised to at least 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// The packer's steps in order (tools/PackSteps.h).
int Run(int argc, char** argv) {
    // Options are parsed before anything is read or written, so a mistake on the command line
    // leaves the disk as it was.
    const Options o = ParseArgs(argc, argv);
    const tools::PackNote warn = [](const std::string& line) {
        std::cerr << "folioquay-pack: " << platform::Format(Tr("warning: %s"), line) << "\n";
    };
    const tools::PackNote note = [](const std::string& line) {
        std::cerr << "folioquay-pack: " << line << "\n";
    };

    tools::PackPlan plan = tools::PlanBook(o.request, warn);
    // Works on the plan that PlanBook filled and settles the code page; plan.CodePage is read
    // below to write the book and to open it again, so this step must come before both.
    tools::StoreTexts(plan, o.request.CodePage, note);

    fs::path reader;
    // The reader is settled before any file is written, so a missing one ends the run early. A
    // path given with --reader is checked here, while DefaultReader has already checked its own.
    // Without --exe the --reader option has no effect.
    if (o.request.Exe) {
        reader = o.reader ? *o.reader : DefaultReader();
        if (o.reader && !fs::is_regular_file(reader))
            throw Failure(platform::Format(Tr("reader executable %s not found (give it with --reader)"),
                                           reader.string()));
    }

    // Written beside the output and renamed at the end, so a failed run never
    // leaves a half-written book (nor one the reader would refuse) under the
    // output's name.
    fs::path temp = o.request.Output;
    temp += ".tmp";
    // Declared outside the try block so that the handler can remove the file. It stays empty
    // without --exe, and also when objcopy failed.
    fs::path stripped;
    try {
        if (o.request.Exe)
            stripped = StrippedReader(reader, o.request.Output);
        // An empty stripped path means the reader is used as it is. Without --exe both paths are
        // empty, and WriteBook is given an empty string for the program to put in front.
        const fs::path prefix = stripped.empty() ? reader : stripped;
        const platform::CodePage codePage(plan.CodePage);
        tools::PackOptions packOptions;
        packOptions.Jobs = o.jobs != 0 ? o.jobs : CoresToUse();
        packOptions.Level = plan.Settings.Book.CompressionLevel;
        // Looks at standard error and not at standard output, as that is where this program's
        // messages go; with it redirected to a file, no progress is asked for.
        packOptions.Progress = ::isatty(STDERR_FILENO) != 0;
        packOptions.AuthorKey = pack::DefaultAuthorKeyFile();
        // Filled while the book is written and read afterwards by CheckLinks, which spares a
        // second pass to collect the references. WriteBook receives its address, so it has to live
        // outside the inner block. With --no-link-check the pointer is not set and the list stays
        // empty.
        std::vector<std::vector<std::string>> references;
        if (o.linkCheck) {
            packOptions.References = &references;
            packOptions.CodePage = &codePage;
        }
        tools::WriteBook(plan, temp, o.request.Exe ? prefix.string() : std::string(), packOptions);

        // The written book as the reader opens it: its pages' names are
        // folded in the book's code page.
        platform::CodePage::SetCurrent(plan.CodePage);
        const book::TBook written(temp.string());
        // The book is judged from the temporary file, before it gets its final name. Warnings go
        // out through warn, whereas the returned lines are reasons to refuse it. The closing line
        // is added after them, and the true marks the error as the author's, so main prints the
        // lines without the program's name and returns 2.
        if (std::vector<std::string> refused = tools::CheckWritten(written, plan, warn); !refused.empty()) {
            refused.emplace_back(Tr("no book written: the reader would refuse it"));
            throw tools::PackError(refused, true);
        }
        if (o.linkCheck) {
            const tools::LinkReport links = tools::CheckLinks(written, references, packOptions.Jobs);
            tools::LinkWarningOptions linkOptions;
            linkOptions.Verbose = o.verbose;
            linkOptions.Strict = o.strict;
            linkOptions.Source = o.request.Source;
            // Written at once: a large folder can have thousands.
            std::string text;
            for (const std::string& line : tools::LinkWarnings(links, linkOptions))
                text.append("folioquay-pack: ").append(line).append("\n");
            std::cerr << text;
            // The warnings have been written by now, so the author sees which references are
            // broken before the run ends. Throwing here, ahead of PublishBook, keeps the book from
            // appearing under the output's name.
            if (o.strict && !links.Broken.empty())
                throw Failure(platform::Format(Tr("%s broken references (--strict): no book written"),
                                               links.Broken.size()));
        }
        // Comes after all the checks, because from here on the book stands under its final name
        // and the handler below no longer removes it.
        tools::PublishBook(temp, o.request);
        // Reached with a path just when --exe was given and the strip worked. The reader's size
        // has to be read before its file is removed. The book's share is the difference: a total
        // of 12000000 bytes with a reader of 9500000 is shown as 12.0 MB, 9.5 MB and 2.5 MB.
        if (!stripped.empty()) {
            const uint64_t readerSize = fs::file_size(stripped);
            const uint64_t total = fs::file_size(o.request.Output);
            fs::remove(stripped);
            std::cerr << "folioquay-pack: "
                      << platform::Format(Tr("%s: %s (reader %s without debug sections, book %s)"),
                                          o.request.Output.string(), Megabytes(total), Megabytes(readerSize),
                                          Megabytes(total - readerSize))
                      << "\n";
        }
    } catch (...) {
        std::error_code ec;
        // A file that does not exist is no error here, so this works at whichever step the run
        // failed. Using ec matters: an exception from the clean-up would replace the one being
        // handled, and the bare throw then passes the first on unchanged.
        fs::remove(temp, ec);
        if (!stripped.empty())
            fs::remove(stripped, ec);
        throw;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    platform::InitTranslations();
    try {
        return Run(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "folioquay-pack: " << e.what() << "\n" << Usage();
        return 2;
    } catch (const tools::PackError& e) {
        // The author's mistakes are said as FILE:LINE: message.
        for (const std::string& line : e.Lines)
            std::cerr << (e.Author ? "" : "folioquay-pack: ") << line << "\n";
        // One error can carry many lines, all of which are printed. Author decides two things at
        // once: whether the lines go without the program's name in front, and whether the exit
        // code is 2 or 1.
        return e.Author ? 2 : 1;
    } catch (const std::exception& e) {
        std::cerr << "folioquay-pack: " << e.what() << "\n";
        return 1;
    }
}
