#pragma once

// The files of a book's source folder, as folioquay-pack packs them.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools {

struct SourceFile {
    std::string Name; // "/" + the path below the folder, "/" between folders
    // Where its bytes are read from; a plain string, as a folder of a
    // million pages holds a million of them (a path object keeps each
    // of its components besides).
    std::string File;
};

struct SourceOptions {
    // Names starting with "." (.buildinfo, .git/) are packed too.
    bool IncludeHidden = false;
    // A dangling link or a link loop is reported through Warn and left out
    // instead of ending the walk.
    bool SkipBrokenLinks = false;
    // Files that are not pages of the book (the output, the settings file).
    std::vector<std::filesystem::path> Skip;
    // Told of what is left out: skipped links, and pipes, sockets and
    // devices, which are no pages.
    std::function<void(const std::string&)> Warn;
};

struct SourceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every regular file below root, in byte order of its name, so that the same
// folder always packs the same way. A link is packed under its own name with
// what it points at: a linked file's bytes, a linked folder's files. Throws
// SourceError naming the path for an unreadable folder, a dangling link or a
// link that leads back into a folder it lies in.
std::vector<SourceFile> CollectSource(const std::filesystem::path& root, const SourceOptions& options);

} // namespace tools
