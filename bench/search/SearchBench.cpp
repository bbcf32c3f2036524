// The search index's figures, one JSON line each, for bench/search/run.sh:
//   search_bench --build BOOK FOLDER          build the index from nothing
//   search_bench --type BOOK FOLDER WORD...   each word typed a letter at a time
//   search_bench --make BOOK PAGES            a book of that many pages of text

#include "book/Book.h"
#include "search/SearchIndex.h"
#include "tools/pack/Pack.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t at =
        std::min(v.size() - 1, static_cast<size_t>(std::lround(p * static_cast<double>(v.size() - 1))));
    return v[at];
}

uint64_t FolderBytes(const std::string& folder) {
    uint64_t bytes = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file(error))
            bytes += entry.file_size(error);
    return bytes;
}

int Build(const char* path, const std::string& folder) {
    std::filesystem::remove_all(folder);
    book::TBook book(path);
    book.Pages().PrepareIndex();
    const auto start = Clock::now();
    search::TSearchIndex index(book, folder);
    index.Start();
    index.Wait();
    const double ms = Ms(Clock::now() - start);
    const search::TIndexProgress p = index.Progress();
    std::printf("{\"seconds\": %.3f, \"pages\": %zu, \"finished\": %s, \"index_bytes\": %llu, "
                "\"book_bytes\": %lld}\n",
                ms / 1000, p.Total, p.Finished ? "true" : "false",
                static_cast<unsigned long long>(FolderBytes(folder)),
                static_cast<long long>(book.Pages().File().Size()));
    return p.Finished ? 0 : 1;
}

int Type(const char* path, const std::string& folder, const std::vector<std::string>& words) {
    book::TBook book(path);
    book.Pages().PrepareIndex();
    search::TSearchIndex index(book, folder);
    index.Start();
    index.Wait();
    std::vector<double> times;
    size_t hits = 0;
    // Twice over: the first round opens the file and warms SQLite's cache,
    // as the first letters typed in the window do.
    for (int round = 0; round < 2; ++round) {
        for (const std::string& word : words) {
            for (size_t n = 1; n <= word.size(); ++n) {
                // Only whole characters are typed.
                if (n < word.size() && (static_cast<unsigned char>(word[n]) & 0xC0) == 0x80)
                    continue;
                const auto start = Clock::now();
                const auto found = index.Find(word.substr(0, n), 50);
                const double ms = Ms(Clock::now() - start);
                if (std::getenv("SEARCH_BENCH_EACH") != nullptr && round == 1)
                    std::fprintf(stderr, "%8.2f ms %4zu hits  %s\n", ms, found.size(),
                                 word.substr(0, n).c_str());
                if (round == 1) {
                    times.push_back(ms);
                    hits += found.size();
                }
            }
        }
    }
    std::printf(
        "{\"queries\": %zu, \"median_ms\": %.3f, \"p99_ms\": %.3f, \"max_ms\": %.3f, \"hits\": %zu}\n",
        times.size(), Percentile(times, 0.5), Percentile(times, 0.99), Percentile(times, 1.0), hits);
    return 0;
}

// Words of a made-up language, used with Zipf's frequencies, so that a
// large book has common words, rare ones, and everything between.
std::string Word(size_t rank) {
    static const char* kSyllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "de", "fu",
                                       "ga", "he", "jo", "bu", "ve", "zi", "qa", "wo", "xe", "yu"};
    std::string word;
    size_t n = rank + 20;
    while (n > 0) {
        word += kSyllables[n % 20];
        n /= 20;
    }
    return word;
}

int Make(const char* path, size_t pages) {
    pack::BookSpec settings;
    settings.BookGuid = "search-bench-" + std::to_string(pages);
    settings.Reserved3 = book::CodePageMark(65001);
    pack::ContainerWriter writer(path, settings);
    std::mt19937_64 random(1);
    constexpr size_t kVocabulary = 200000;
    // Zipf's law over the vocabulary, by inverse transform on its sums.
    std::vector<double> sums(kVocabulary);
    double total = 0;
    for (size_t i = 0; i < kVocabulary; ++i)
        sums[i] = total += 1.0 / static_cast<double>(i + 1);
    std::uniform_real_distribution<double> uniform(0, total);
    std::string page;
    for (size_t i = 0; i < pages; ++i) {
        page = "<html><head><title>Page " + std::to_string(i) + " " + Word(i % kVocabulary) +
               "</title></head><body><h1>Page " + std::to_string(i) + "</h1><p>";
        for (int w = 0; w < 60; ++w) {
            const size_t rank = static_cast<size_t>(
                std::lower_bound(sums.begin(), sums.end(), uniform(random)) - sums.begin());
            page += Word(rank);
            page += w % 12 == 11 ? ". " : " ";
        }
        page += "</p></body></html>";
        writer.AddPlainPage("/p/" + std::to_string(i) + ".html", page);
    }
    writer.Finish("/p/0.html");
    std::printf("%s\n", path);
    return 0;
}

// The words the large book's queries type: common, middling and rare.
std::vector<std::string> LargeBookWords() {
    return {Word(3), Word(40), Word(700), Word(9000), Word(150000), Word(60) + " " + Word(90)};
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--build")
        return Build(argv[2], args[2]);
    if (args.size() >= 3 && args[0] == "--type") {
        std::vector<std::string> words(args.begin() + 3, args.end());
        if (words.empty())
            words = LargeBookWords();
        return Type(argv[2], args[2], words);
    }
    if (args.size() == 3 && args[0] == "--make")
        return Make(argv[2], std::strtoul(argv[3], nullptr, 10));
    std::fprintf(
        stderr,
        "usage: search_bench --build BOOK FOLDER | --type BOOK FOLDER [WORD...] | --make BOOK PAGES\n");
    return 2;
}
