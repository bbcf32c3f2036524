#pragma once

// folioquay-pack's work in the steps it takes, each callable on its own (the
// program runs them in this order; tests call them in-process):
//   PlanBook      the settings, the source folder, the start page
//   StoreTexts    the code page chosen, every text converted to it
//   WriteBook     the container, pages compressed on several threads
//   CheckWritten  the written book as the reader loads it
//   LinkWarnings  the broken references, grouped by what they miss
//   PublishBook   the written book under its name

#include "book/Book.h"
#include "platform/CodePage.h"
#include "tools/LinkCheck.h"
#include "tools/PagePacker.h"
#include "tools/Settings.h"
#include "tools/SourceFolder.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools {

struct PackRequest {
    std::filesystem::path Source;
    std::filesystem::path Output;
    std::optional<std::filesystem::path> Settings;
    std::optional<int> CodePage; // --codepage
    bool Exe = false;
    bool IncludeHidden = false;
    bool SkipBrokenLinks = false;
    // A file NAME.gz whose NAME is not in the folder is stored
    // decompressed under NAME.
    bool Gunzip = false;
};

// What stops a run: full lines, without the program's name. An author's
// mistake (the settings, the folder's names, a book the reader would refuse)
// exits 2, anything else 1.
struct PackError : std::runtime_error {
    PackError(std::vector<std::string> lines, bool author)
        : std::runtime_error(lines.empty() ? std::string() : lines.front()), Lines(std::move(lines)),
          Author(author) {}
    std::vector<std::string> Lines;
    bool Author;
};

// A line for the author that does not stop the run (a warning, a note).
using PackNote = std::function<void(const std::string&)>;

struct PackPlan {
    BookSettings Settings;
    // The settings file's name as messages give it, or "settings".
    std::string Where;
    std::vector<SourceFile> Files;
    // The page names, in UTF-8 until StoreTexts converts them.
    std::vector<std::string> Names;
    // Files stored decompressed (--gunzip), by index.
    std::vector<bool> Gunzipped;
    // The book's code page, once StoreTexts has chosen it.
    int CodePage = 0;
};

// Reads the settings over the defaults, walks the source folder and settles
// the start page: the one the settings name, else /index.html (or .htm),
// else the only page. Throws PackError.
PackPlan PlanBook(const PackRequest& request, const PackNote& warn);

// Chooses the book's code page (the one asked for, else 1252 when every
// text fits it, else UTF-8, which note is told of) and converts every text
// and page name to it; derives the BookGuid when none is set. Throws
// PackError naming each text the code page cannot hold.
void StoreTexts(PackPlan& plan, std::optional<int> asked, const PackNote& note);

// Writes the container to path (after the reader's bytes when prefixFile
// names them). References, when given, receive each page's references. The
// plan's file list is used up: its names and files are empty after.
void WriteBook(PackPlan& plan, const std::filesystem::path& path, const std::string& prefixFile,
               const PackOptions& options);

// The written book as the reader loads it: what the reader would refuse
// (a container that does not load, a picture or font it cannot use),
// naming the setting and its line. Skin buttons that show no pixel beside
// the page's rectangle are warned of.
std::vector<std::string> CheckWritten(const book::TBook& written, const PackPlan& plan, const PackNote& warn);

struct LinkWarningOptions {
    bool Verbose = false; // every reference, not one line per missing file
    bool Strict = false;  // errors, not warnings
    // The source folder, to tell of NAME.gz beside a missing NAME.
    std::filesystem::path Source;
};

// The broken references as lines for the author: one a missing file (how
// many references, the first pages that hold them), or with Verbose one a
// reference; then one line that sums them up. Empty when none is broken.
std::vector<std::string> LinkWarnings(const LinkReport& links, const LinkWarningOptions& options);

// Moves the written book to its name (marked executable for --exe).
void PublishBook(const std::filesystem::path& written, const PackRequest& request);

} // namespace tools
