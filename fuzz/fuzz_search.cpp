// Feeds arbitrary bytes to the search index's reader of pages, as a page in
// one of several code pages, and as what a reader typed: the page's text is
// always valid UTF-8 within its bound, and the query made of the bytes runs
// through the index's tokenizer without an error, over that text.
#include "search/Fts.h"
#include "search/PageText.h"
#include "search/Query.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <glib.h>
#include <sqlite3.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const int kCodePages[] = {1252, 1251, 932, 65001};
    const platform::CodePage codePage(kCodePages[data[0] % 4]);
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    constexpr size_t kMax = 4096;
    const search::TPageText text = search::ExtractPageText(input, codePage, kMax);
    if (text.Body.size() > kMax || text.Title.size() > 1024 ||
        !g_utf8_validate(text.Body.data(), static_cast<gssize>(text.Body.size()), nullptr) ||
        !g_utf8_validate(text.Title.data(), static_cast<gssize>(text.Title.size()), nullptr))
        std::abort();

    static sqlite3* db = [] {
        sqlite3* made = nullptr;
        std::string error;
        if (sqlite3_open(":memory:", &made) != SQLITE_OK || !search::PrepareConnection(made, error) ||
            sqlite3_exec(made, "CREATE VIRTUAL TABLE t USING fts5(title, body, tokenize = 'folioquay')",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        return made;
    }();
    sqlite3_exec(db, "DELETE FROM t", nullptr, nullptr, nullptr);
    sqlite3_stmt* put = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(title, body) VALUES(?1, ?2)", -1, &put, nullptr);
    sqlite3_bind_text(put, 1, text.Title.data(), static_cast<int>(text.Title.size()), SQLITE_STATIC);
    sqlite3_bind_text(put, 2, text.Body.data(), static_cast<int>(text.Body.size()), SQLITE_STATIC);
    if (sqlite3_step(put) != SQLITE_DONE)
        std::abort();
    sqlite3_finalize(put);

    // What was typed is UTF-8, as the search field gives it.
    gchar* typed = g_utf8_make_valid(input.data(), static_cast<gssize>(std::min<size_t>(input.size(), 2048)));
    const std::string match = search::BuildMatchQuery(typed);
    g_free(typed);
    if (match.empty())
        return 0;
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT fq_titlehit(t), bm25(t), snippet(t, 1, char(2), char(3), '...', 20) FROM t "
                       "WHERE t MATCH ?1",
                       -1, &find, nullptr);
    sqlite3_bind_text(find, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(find)) == SQLITE_ROW) {
    }
    sqlite3_finalize(find);
    if (rc != SQLITE_DONE)
        std::abort();
    return 0;
}
