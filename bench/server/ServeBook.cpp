// Serves the benchmark book: writes a book holding a 2 KB and a 50 KB HTML
// page, a 500 KB picture and, when asked, a 200 MiB page (and the same files
// as plain files, for the reference server), starts the page server over
// it, prints its port, the sizes and its thread count, and serves until its
// standard input closes.
//   bench_server_host DIR [HUGE_MIB]
#include "book/Book.h"
#include "server/BookPageSource.h"
#include "server/HTTPServer.h"
#include "tests/support/Pictures.h"
#include "tools/pack/Pack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string HtmlPage(size_t size) {
    static const char* words[] = {"reader", "page",  "the",  "of",  "chapter", "light", "river", "stone",
                                  "window", "quiet", "book", "and", "north",   "paper", "ink",   "garden"};
    std::string page =
        "<html><head><title>Chapter one</title><link rel=\"stylesheet\" href=\"style.css\"></head>"
        "<body><h1>Chapter one</h1>";
    uint32_t seed = 7;
    while (page.size() < size - 40) {
        page += "<p>";
        for (int w = 0; w < 12; ++w) {
            seed = seed * 1664525u + 1013904223u;
            page += words[seed >> 28];
            page += ' ';
        }
        page += "</p>\n";
    }
    page.resize(size - 14, ' ');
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
    testsupport::PngOptions rgb;
    rgb.ColorType = 2;
    return testsupport::MakePng(width, height, pixels, rgb);
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [HUGE_MIB]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const size_t hugeMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
    const std::string page = HtmlPage(2048);
    const std::string chapter = HtmlPage(50 * 1024);
    const std::string picture = Picture();
    std::filesystem::create_directories(dir / "files");
    WriteFile(dir / "files" / "page.html", page);
    WriteFile(dir / "files" / "chapter.html", chapter);
    WriteFile(dir / "files" / "picture.png", picture);

    pack::BookSpec bookSpec;
    bookSpec.Title = "Benchmark book";
    bookSpec.StartPage = "/page.html";
    {
        pack::ContainerWriter writer((dir / "bench.book").string(), bookSpec);
        writer.AddPlainPage("/page.html", page);
        writer.AddPlainPage("/chapter.html", chapter);
        writer.AddPlainPage("/picture.png", picture);
        if (hugeMiB > 0)
            writer.AddPlainPage("/huge.html", HtmlPage(hugeMiB << 20));
        writer.Finish("/page.html");
    }

    book::TBook book((dir / "bench.book").string());
    if (!book.IsLoaded()) {
        std::fprintf(stderr, "benchmark book did not load: %s\n", book.LoadError().c_str());
        return 1;
    }
    server::BookPageSource source(book.Pages());
    server::THTTPServer server(source);
    server.Start();
    std::printf("%d %zu %zu %zu %u\n", server.Port(), page.size(), chapter.size(), picture.size(),
                server::THTTPServer::WorkerThreads());
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    server.Stop();
    return 0;
}
