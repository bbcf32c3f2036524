// Feeds arbitrary bytes to the container reader as a book file, then reads
// every page, as the page server would.
#include "book/Book.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz-container-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        return std::string(name);
    }();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    book::TBook book(path);
    std::string page;
    for (size_t i = 0; i < book.Pages().PageCount() && i < 64; ++i) {
        page.clear();
        book.Pages().ExtractPage(book.Pages().EntryPath(i), page);
    }
    page.clear();
    book.Pages().ExtractPage("/index.html", page);
    return 0;
}
