// Opens the book that this program's command line names, as the reader
// does, and prints what it found: the loaded state, the title and the
// number of pages.
#include "book/Book.h"

#include <cstdio>
#include <system_error>

int main(int argc, char** argv) {
    try {
        const book::TBook book(book::BookPathFromArguments(argc, argv));
        std::printf("loaded=%d title=%s pages=%zu\n", book.IsLoaded() ? 1 : 0, book.Settings().Title.c_str(),
                    book.Pages().PageCount());
        return 0;
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
