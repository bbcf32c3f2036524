/*
 * Answers the options that end the program before a book is opened, and otherwise lets the start
 * go on. HandleCommandLine scans the arguments from left to right, and the first one that starts
 * with a dash settles the result. The two print helpers write translated text and leave the exit
 * status to it. Nothing is stored: the book's name is skipped here, not handed back.
 */
#include "shell/CommandLine.h"

#include "platform/Translation.h"

#include <cstdio>
#include <string_view>

#ifndef FOLIOQUAY_VERSION
// Used only when the build defines no version; --version then prints "folioquay unknown". The
// About box has the same fallback, so change both together.
#define FOLIOQUAY_VERSION "unknown"
#endif

namespace shell {

namespace {

using platform::Tr;

// The stream is the caller's choice: standard output when help was asked for, standard error after
// a wrong option.
void PrintUsage(std::FILE* to) {
    std::fputs(Tr("Usage: folioquay [BOOK]\n"
                  "       folioquay --help | --version\n"),
               to);
}

void PrintHelp() {
    PrintUsage(stdout);
    // The text opens with a newline, which leaves a blank line after the usage. fputs takes it
    // literally, so a percent sign in a translation does no harm.
    std::fputs(Tr("\n"
                  "Shows the book in the file BOOK, or, with no BOOK, the book appended to\n"
                  "this program's own file. A book whose file name begins with \"-\" is named\n"
                  "with its folder: folioquay ./-name.book\n"
                  "\n"
                  "Options:\n"
                  "  --help     show this help and end\n"
                  "  --version  show the version and end\n"
                  "\n"
                  "Environment:\n"
                  "  LANGUAGE, LC_ALL, LC_MESSAGES, LANG\n"
                  "                        the language of the reader's own texts\n"
                  "  FOLIOQUAY_CODEPAGE=NNNN\n"
                  "                        the code page of the book's texts (1250, 1252, ...),\n"
                  "                        otherwise chosen from the locale\n"
                  "  FOLIOQUAY_TRACE=1     print what the window does on standard error\n"
                  "  FOLIOQUAY_PRINT_KEEP=DIR\n"
                  "                        keep a copy of every printed document in DIR\n"
                  "  XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME\n"
                  "                        where the state below is kept\n"
                  "\n"
                  "Files:\n"
                  "  $XDG_CONFIG_HOME/Tessan/Folioquay/3.0/eBooks/GUID/Configuration.ini\n"
                  "                        the last page viewed and the zoom level of each\n"
                  "                        book (~/.config when XDG_CONFIG_HOME is not set)\n"
                  "  $XDG_RUNTIME_DIR/folioquay/run-*/fonts/__MD5_N.TTF\n"
                  "                        the book's own fonts, seen by the reader alone\n"
                  "                        while its window is open\n"
                  "  $XDG_DATA_HOME/Tessan/Folioquay/3.0/eBooks/KEY/\n"
                  "                        what each book's pages store: local storage,\n"
                  "                        IndexedDB, cookies (KEY: the book's GUID and its\n"
                  "                        author's key, or its file for an unsigned book)\n"
                  "  $XDG_CACHE_HOME/Tessan/Folioquay/3.0/eBooks/KEY/\n"
                  "                        the page cache of each book (~/.cache when\n"
                  "                        XDG_CACHE_HOME is not set)\n"),
               stdout);
}

} // namespace

int HandleCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The empty test must come first, since arg[0] may not be read on an empty view. A lone
        // "-" passes on and ends as an unknown option.
        if (arg.empty() || arg[0] != '-')
            continue;
        if (arg == "--help") {
            PrintHelp();
            return 0;
        }
        if (arg == "--version") {
            std::printf("folioquay %s\n", FOLIOQUAY_VERSION);
            return 0;
        }
        // The translated text is the format here, so each translation must keep its single %s.
        std::fprintf(stderr, Tr("folioquay: unknown option \"%s\"\n"), argv[i]);
        PrintUsage(stderr);
        // Later arguments are not looked at: "--bad --help" gives 2, "--help --bad" gives 0.
        return 2;
    }
    return -1;
}

} // namespace shell
