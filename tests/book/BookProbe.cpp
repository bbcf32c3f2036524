// Prints what the reader's book accessor finds on this program's command
// line: the loaded state, the title and the number of pages.
#include "book/Book.h"

#include <cstdio>
#include <system_error>

int main() {
    try {
        book::TBook& first = book::GetBook();
        book::TBook& second = book::GetBook();
        std::printf("loaded=%d same=%d title=%s pages=%zu\n", first.IsLoaded ? 1 : 0,
                    &first == &second ? 1 : 0, first.Title.c_str(), first.PageCount());
        return 0;
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
