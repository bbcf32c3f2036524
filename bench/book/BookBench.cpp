// Opening a large book, inflating pages and looking paths up, each beside the
// cheapest way to do the same raw work.
#include "book/Book.h"
#include "tools/pack/Pack.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <unistd.h>
#include <zlib.h>

namespace {

std::string BenchDir() {
    const char* dir = std::getenv("FOLIOQUAY_BENCH_DIR");
    std::string d = dir != nullptr ? dir : "/tmp/folioquay-bench";
    std::filesystem::create_directories(d);
    return d;
}

std::string PagePath(size_t i) {
    return "/chapter" + std::to_string(i / 100) + "/page-" + std::to_string(i) + ".html";
}

// An HTML page of about n bytes that compresses like real text does.
std::string PageOf(size_t n, uint32_t seed) {
    static const char* words[] = {"reader", "page",  "the",  "of",  "chapter", "light", "river", "stone",
                                  "window", "quiet", "book", "and", "north",   "paper", "ink",   "garden"};
    std::minstd_rand rng(seed);
    std::string s = "<html><head><title>Page</title></head><body><p>";
    while (s.size() < n) {
        s += words[rng() % 16];
        s += (rng() % 11 == 0) ? ".</p>\n<p>" : " ";
    }
    s.resize(n);
    return s;
}

// The 100 000-page book, written once and kept between runs.
const std::string& LargeBook(size_t pages) {
    static std::map<size_t, std::string> made;
    auto& path = made[pages];
    if (!path.empty())
        return path;
    path = BenchDir() + "/book-" + std::to_string(pages) + ".book";
    if (std::filesystem::exists(path))
        return path;
    pack::BookSpec settings;
    settings.Title = "Large";
    pack::ContainerWriter writer(path + ".part", settings);
    std::minstd_rand rng(7);
    // Pages of 1 to 50 KB only for the 100 000-page book; the lookup books
    // need only their directory.
    const bool full = pages <= 100000;
    std::vector<std::string> samples;
    for (int i = 0; i < 64 && full; ++i)
        samples.push_back(PageOf(1024 + rng() % (49 * 1024), i));
    for (size_t i = 0; i < pages; ++i)
        writer.AddPlainPage(PagePath(i), full ? std::string_view(samples[i % samples.size()]) : "x");
    writer.Finish();
    std::filesystem::rename(path + ".part", path);
    return path;
}

long ResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_LoadContainer(benchmark::State& state) {
    const std::string& path = LargeBook(100000);
    size_t directoryBytes = 0;
    for (auto _ : state) {
        book::TBook b(path);
        if (!b.IsLoaded())
            state.SkipWithError(b.LoadError().c_str());
        benchmark::DoNotOptimize(b.Pages().PageCount());
    }
    book::TBook b(path);
    for (size_t i = 0; i < b.Pages().PageCount(); ++i)
        directoryBytes += b.Pages().EntryPath(i).size() + 8;
    state.counters["directory_kib"] = static_cast<double>(directoryBytes) / 1024;
    state.counters["file_mib"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}
BENCHMARK(BM_LoadContainer)->Unit(benchmark::kMillisecond);

// The reference: pread the header and the directory, nothing else.
void BM_PreadHeaderAndDirectory(benchmark::State& state) {
    const std::string& path = LargeBook(100000);
    book::TBook b(path);
    // Header: from the magic to the first page stream; directory: from its
    // offset to the trailer.
    const int64_t headerEnd = b.Pages().Lookup(b.Pages().EntryPath(0))->DataOffset;
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(path));
    int64_t directory = 0;
    {
        int fd = open(path.c_str(), O_RDONLY);
        std::string all(static_cast<size_t>(headerEnd), '\0');
        benchmark::DoNotOptimize(pread(fd, all.data(), all.size(), 0));
        // The directory offset is the header's last field.
        int32_t off = 0;
        std::memcpy(&off, all.data() + headerEnd - 4, 4);
        directory = off;
        close(fd);
    }
    for (auto _ : state) {
        // Fresh buffers, as a program that opens the book once has.
        int fd = open(path.c_str(), O_RDONLY);
        std::string header(static_cast<size_t>(headerEnd), '\0');
        benchmark::DoNotOptimize(pread(fd, header.data(), header.size(), 0));
        std::string dir(static_cast<size_t>(size - directory), '\0');
        benchmark::DoNotOptimize(pread(fd, dir.data(), dir.size(), directory));
        benchmark::DoNotOptimize(dir.data());
        close(fd);
    }
}
BENCHMARK(BM_PreadHeaderAndDirectory)->Unit(benchmark::kMillisecond);

struct PageBook {
    std::string path;
    std::string plain;
    std::string compressed;
};

const PageBook& BookWithPage(size_t bytes) {
    static std::map<size_t, PageBook> made;
    PageBook& pb = made[bytes];
    if (!pb.path.empty())
        return pb;
    // An odd size stands for a picture: bytes that do not compress, stored.
    if (bytes % 2 == 1) {
        std::minstd_rand rng(9);
        pb.plain.resize(bytes);
        for (auto& c : pb.plain)
            c = static_cast<char>(rng());
    } else {
        pb.plain = PageOf(bytes, 3);
    }
    pb.compressed = pack::Deflate(pb.plain);
    pack::BookSpec bookSpec;
    bookSpec.Pages = {{"/page.html", pack::Payload::Raw(pb.compressed)}};
    pb.path = BenchDir() + "/page-" + std::to_string(bytes) + ".book";
    pack::WriteContainerFile(bookSpec, pb.path);
    return pb;
}

void BM_ExtractPage(benchmark::State& state) {
    const PageBook& pb = BookWithPage(static_cast<size_t>(state.range(0)));
    book::TBook b(pb.path);
    std::string dest;
    for (auto _ : state) {
        dest.clear();
        if (!b.Pages().ExtractPage("/page.html", dest))
            state.SkipWithError("page not extracted");
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pb.plain.size()));
}
BENCHMARK(BM_ExtractPage)->Arg(20 << 10)->Arg(2 << 20)->Arg(500001)->Unit(benchmark::kMicrosecond);

// The reference: zlib's one-call inflate of bytes already in memory into a
// buffer of the right size.
void BM_PlainInflate(benchmark::State& state) {
    const PageBook& pb = BookWithPage(static_cast<size_t>(state.range(0)));
    std::string dest(pb.plain.size(), '\0');
    for (auto _ : state) {
        uLongf n = dest.size();
        uncompress(reinterpret_cast<Bytef*>(dest.data()), &n,
                   reinterpret_cast<const Bytef*>(pb.compressed.data()), pb.compressed.size());
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pb.plain.size()));
}
BENCHMARK(BM_PlainInflate)->Arg(20 << 10)->Arg(2 << 20)->Arg(500001)->Unit(benchmark::kMicrosecond);

void BM_Lookup(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    book::TBook b(LargeBook(n));
    std::vector<std::string> wanted;
    std::minstd_rand rng(11);
    for (int i = 0; i < 4096; ++i)
        wanted.push_back(PagePath(rng() % n));
    benchmark::DoNotOptimize(b.Pages().FindEntry(wanted[0])); // builds the index
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(b.Pages().FindEntry(wanted[i++ & 4095]));
}
BENCHMARK(BM_Lookup)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kNanosecond);

} // namespace

// Writes a book of n small pages and a zip of the same files (the same
// deflate data), for the scale figures: 64 sample pages of 200 B to 2 KB,
// each compressed once.
void WriteScaleBook(size_t n, const std::string& path) {
    std::vector<std::string> plain, stored;
    std::minstd_rand rng(13);
    for (int i = 0; i < 64; ++i) {
        plain.push_back(PageOf(200 + rng() % 1800, 100 + i));
        stored.push_back(pack::Deflate(plain.back()));
    }
    pack::BookSpec settings;
    settings.Title = "Scale";
    {
        pack::ContainerWriter writer(path + ".part", settings);
        for (size_t i = 0; i < n; ++i) {
            writer.AddStoredPage(PagePath(i), stored[i % 64]);
        }
        writer.Finish(PagePath(n / 2));
    }
    // The zip: local headers and raw deflate data, then the central
    // directory; the zlib header and check value of each stream stripped.
    FILE* zip = std::fopen((path + ".zip.part").c_str(), "wb");
    std::string central;
    uint64_t offset = 0;
    auto le16 = [](std::string& out, uint32_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    auto le32 = [&](std::string& out, uint32_t v) {
        le16(out, v & 0xFFFF);
        le16(out, v >> 16);
    };
    for (size_t i = 0; i < n; ++i) {
        const std::string name = PagePath(i).substr(1);
        const std::string& z = stored[i % 64];
        const std::string_view raw(z.data() + 2, z.size() - 6);
        const uint32_t crc = pack::Crc32(plain[i % 64]);
        std::string local;
        le32(local, 0x04034B50);
        le16(local, 20);
        le16(local, 0);
        le16(local, 8);
        le32(local, 0);
        le32(local, crc);
        le32(local, static_cast<uint32_t>(raw.size()));
        le32(local, static_cast<uint32_t>(plain[i % 64].size()));
        le16(local, static_cast<uint32_t>(name.size()));
        le16(local, 0);
        local += name;
        std::fwrite(local.data(), 1, local.size(), zip);
        std::fwrite(raw.data(), 1, raw.size(), zip);
        le32(central, 0x02014B50);
        le16(central, 20);
        le16(central, 20);
        le16(central, 0);
        le16(central, 8);
        le32(central, 0);
        le32(central, crc);
        le32(central, static_cast<uint32_t>(raw.size()));
        le32(central, static_cast<uint32_t>(plain[i % 64].size()));
        le16(central, static_cast<uint32_t>(name.size()));
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le32(central, 0);
        le32(central, static_cast<uint32_t>(offset));
        central += name;
        offset += local.size() + raw.size();
    }
    std::string end;
    // More than 65535 entries take the ZIP64 end records, which carry the
    // count in 64 bits; the classic record then says 0xFFFF.
    if (n > 0xFFFF) {
        const uint64_t record = offset + central.size();
        auto le64 = [&](std::string& out, uint64_t v) {
            le32(out, static_cast<uint32_t>(v));
            le32(out, static_cast<uint32_t>(v >> 32));
        };
        le32(end, 0x06064B50);
        le64(end, 44);
        le16(end, 45);
        le16(end, 45);
        le32(end, 0);
        le32(end, 0);
        le64(end, n);
        le64(end, n);
        le64(end, central.size());
        le64(end, offset);
        le32(end, 0x07064B50);
        le32(end, 0);
        le64(end, record);
        le32(end, 1);
    }
    le32(end, 0x06054B50);
    le16(end, 0);
    le16(end, 0);
    le16(end, n > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(n));
    le16(end, n > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(n));
    le32(end, static_cast<uint32_t>(central.size()));
    le32(end, static_cast<uint32_t>(offset));
    le16(end, 0);
    std::fwrite(central.data(), 1, central.size(), zip);
    std::fwrite(end.data(), 1, end.size(), zip);
    std::fclose(zip);
    std::filesystem::rename(path + ".zip.part", path + ".zip");
    std::filesystem::rename(path + ".part", path);
}

long PeakKiB() {
    long peak = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::sscanf(line, "VmHWM: %ld", &peak) == 1)
                break;
        std::fclose(f);
    }
    return peak;
}

// "--scale N": the book and zip of N pages, written once and kept; prints
// the book's path.
// "--open PATH": in a fresh process, the time to open the book and serve its
// start page (lookup and inflation) right away, as the reader's start-up
// does, and the resident memory that adds.
// "--rss": in a fresh process, the resident memory that opening the large
// book and serving one page add.
int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--scale") {
        const size_t n = std::strtoul(argv[2], nullptr, 10);
        const std::string path = BenchDir() + "/scale-" + std::to_string(n) + ".book";
        if (!std::filesystem::exists(path) || !std::filesystem::exists(path + ".zip"))
            WriteScaleBook(n, path);
        std::printf("%s\n", path.c_str());
        return 0;
    }
    if (argc > 2 && std::string(argv[1]) == "--open") {
        const long before = ResidentKiB();
        const auto began = std::chrono::steady_clock::now();
        book::TBook b(argv[2]);
        // As the reader's start-up does: a large book's index is begun on
        // a thread of its own, and the first page is asked for at once.
        b.Pages().PrepareIndex();
        const auto opened = std::chrono::steady_clock::now();
        std::string page;
        const bool found = b.IsLoaded() && b.Pages().ExtractPage(b.Settings().StartPage, page);
        const auto served = std::chrono::steady_clock::now();
        const long after = ResidentKiB();
        auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        std::printf("{\"open_ms\": %.3f, \"first_page_ms\": %.3f, \"found\": %d, \"rss_kib\": %ld, "
                    "\"peak_kib\": %ld, "
                    "\"pages\": %zu}\n",
                    ms(opened - began), ms(served - began), found ? 1 : 0, after - before, PeakKiB(),
                    b.Pages().PageCount());
        return found ? 0 : 1;
    }

    if (argc > 1 && std::string(argv[1]) == "--rss") {
        const std::string& path = LargeBook(100000);
        long before = ResidentKiB();
        book::TBook b(path);
        long opened = ResidentKiB();
        std::string page;
        b.Pages().ExtractPage(PagePath(1234), page);
        long served = ResidentKiB();
        std::printf("{\"opened_kib\": %ld, \"after_lookup_kib\": %ld, \"pages\": %zu}\n", opened - before,
                    served - before, b.Pages().PageCount());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
