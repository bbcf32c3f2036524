// Serves the benchmark book: writes a book holding a 2 KB HTML page and a
// 500 KB picture (and the same two files as plain files, for the reference
// server), starts the page server over it, prints its port and serves until
// its standard input closes.
#include "book/Book.h"
#include "server/BookPageSource.h"
#include "server/HTTPServer.h"
#include "tools/pack/Pack.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string HtmlPage() {
    std::string page =
        "<html><head><title>Chapter one</title><link rel=\"stylesheet\" href=\"style.css\"></head>"
        "<body><h1>Chapter one</h1>";
    for (int i = 0; page.size() < 2048 - 40; ++i)
        page += "<p>Paragraph " + std::to_string(i) + " of the chapter, with a few words in it.</p>";
    page.resize(2048 - 14, ' ');
    return page + "</body></html>";
}

// RGB noise, so the PNG (and the book's zlib stream) stay about 500 KB.
std::string Picture() {
    const int width = 409, height = 409;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    uint32_t seed = 12345;
    for (uint32_t& p : pixels) {
        seed = seed * 1664525u + 1013904223u;
        p = 0xFF000000u | (seed >> 8);
    }
    pack::PngOptions rgb;
    rgb.ColorType = 2;
    return pack::MakePng(width, height, pixels, rgb);
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const std::string page = HtmlPage();
    const std::string picture = Picture();
    std::filesystem::create_directories(dir / "files");
    WriteFile(dir / "files" / "page.html", page);
    WriteFile(dir / "files" / "picture.png", picture);

    pack::BookSpec bookSpec;
    bookSpec.Title = "Benchmark book";
    bookSpec.StartPage = "/page.html";
    bookSpec.Pages = {{"/page.html", page}, {"/picture.png", picture}};
    WriteFile(dir / "bench.book", pack::BuildContainer(bookSpec));

    book::TBook book((dir / "bench.book").string());
    if (!book.IsLoaded) {
        std::fprintf(stderr, "benchmark book did not load: %s\n", book.LoadError().c_str());
        return 1;
    }
    server::BookPageSource source(book);
    server::THTTPServer server(source);
    server.Start();
    std::printf("%d %zu %zu\n", server.Port(), page.size(), picture.size());
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    server.Stop();
    return 0;
}
