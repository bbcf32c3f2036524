#pragma once

// The main of a test program that writes one named fixture book:
//   PROGRAM NAME PATH [START-PAGE]
// Each test folder keeps its own books; this is only their command line.

#include "tools/pack/Pack.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <string>

namespace testsupport {

using BookMaker = std::function<pack::BookSpec()>;

// The book's key with the test case's tag (FOLIOQUAY_FIXTURE_GUID_TAG, set
// by the GUI test harness) inside its braces: books of cases that run side
// by side then have keys, and so ports and folders, of their own.
inline std::string TaggedGuid(std::string guid) {
    const char* tag = std::getenv("FOLIOQUAY_FIXTURE_GUID_TAG");
    if (tag == nullptr || *tag == '\0')
        return guid;
    const bool braced = !guid.empty() && guid.back() == '}';
    guid.insert(braced ? guid.size() - 1 : guid.size(), tag);
    return guid;
}

// Writes the book makers[NAME] to PATH; with takesStartPage, a third
// argument replaces its start page. Exit status 2 for a wrong command line
// (the names are listed), 1 when the book cannot be written.
inline int WriteNamedBook(const char* program, const std::map<std::string, BookMaker>& makers,
                          bool takesStartPage, int argc, char** argv) {
    const int most = takesStartPage ? 4 : 3;
    if (argc < 3 || argc > most || !makers.count(argv[1])) {
        std::fprintf(stderr, "usage: %s NAME PATH%s\nnames:", program, takesStartPage ? " [START-PAGE]" : "");
        for (const auto& [name, maker] : makers)
            std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    try {
        pack::BookSpec book = makers.at(argv[1])();
        book.BookGuid = TaggedGuid(book.BookGuid);
        if (argc > 3)
            book.StartPage = argv[3];
        pack::WriteContainerFile(book, argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
    return 0;
}

} // namespace testsupport
