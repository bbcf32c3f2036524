#pragma once

// Compresses a book's pages on several threads and hands them to the
// container writer in their order, so the book is the same whatever the
// number of threads.

#include "platform/CodePage.h"
#include "tools/pack/Pack.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tools {

struct PageFile {
    std::string Name;     // as stored, in the book's code page
    std::string Utf8Name; // the same in UTF-8
    std::string File;     // the bytes
    bool Gunzip = false;  // the file is gzip-compressed; its contents are the page
};

struct PackOptions {
    unsigned Jobs = 1;
    int Level = -1;
    // Shows "pages N/M, X MB" on standard error as the pages are done.
    bool Progress = false;
    // Pages read but not yet written are held to about this many bytes
    // (a page larger than that is still read whole, one at a time).
    size_t MaxHeldBytes = size_t{256} << 20;
    // When set, the references of each HTML page and style sheet are read
    // on the way (PageReferences), one list per page, in the pages' order.
    std::vector<std::vector<std::string>>* References = nullptr;
    const platform::CodePage* CodePage = nullptr;
    // The author's key file (tools/pack/Sign.h) the book is signed with;
    // empty: the book is not signed.
    std::string AuthorKey;
};

// Throws std::runtime_error naming the file that cannot be read.
void PackPages(const std::vector<PageFile>& pages, pack::ContainerWriter& writer, const PackOptions& options);

} // namespace tools
