#include "search/SearchIndex.h"

#include "book/LittleEndian.h"
#include "platform/Log.h"
#include "search/Fts.h"
#include "search/PageText.h"
#include "search/Query.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <future>
#include <glib.h>
#include <memory>
#include <sqlite3.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace search {

namespace {

// Changes whenever what the index holds or how it is made changes, so an
// index of an older reader is made again.
constexpr int kIndexVersion = 1;
constexpr size_t kMaxWarnings = 100;
// A search ranks at most this many pages (see Find).
constexpr size_t kRankedPages = 5000;
// A build commits once a batch, so searches see its pages soon and a build
// cut off loses little; a batch holds at most this many pages and (but for
// its last page) this much text.
constexpr size_t kBatchPages = 256;
constexpr size_t kBatchTextBytes = size_t{4} << 20;
// The threads that read and parse pages.
constexpr unsigned kBuildThreads = 4;

uint64_t Fnv(std::string_view bytes, uint64_t hash = 14695981039346656037ULL) {
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// What names one state of the book file and the way it is indexed.
std::string IndexKey(const book::TBook& book) {
    const book::TFileStream& file = book.Pages().File();
    char state[200];
    std::snprintf(state, sizeof state, "%" PRIx64 "-%" PRIx64 "-%" PRIx64 "-%" PRIx64 "-%d-%d-%d",
                  static_cast<uint64_t>(file.Size()), static_cast<uint64_t>(file.Modified()),
                  static_cast<uint64_t>(file.Changed()), static_cast<uint64_t>(file.Inode()),
                  book.TextCodePage().Number(), book.Pages().NameCodePage().Number(), kIndexVersion);
    char key[40];
    std::snprintf(key, sizeof key, "%016" PRIx64, Fnv(book.Settings().BookGuid, Fnv(state)));
    return key;
}

constexpr std::string_view kFilePrefix = "search-";

struct TStatement {
    sqlite3_stmt* S = nullptr;
    TStatement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &S, nullptr); }
    ~TStatement() { sqlite3_finalize(S); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    explicit operator bool() const { return S != nullptr; }
};

bool Exec(sqlite3* db, const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

int64_t ReadMeta(sqlite3* db, const char* key) {
    TStatement get(db, "SELECT value FROM meta WHERE key = ?1");
    if (!get)
        return 0;
    sqlite3_bind_text(get.S, 1, key, -1, SQLITE_STATIC);
    return sqlite3_step(get.S) == SQLITE_ROW ? sqlite3_column_int64(get.S, 0) : 0;
}

bool WriteMeta(sqlite3* db, const char* key, int64_t value) {
    TStatement put(db, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
    if (!put)
        return false;
    sqlite3_bind_text(put.S, 1, key, -1, SQLITE_STATIC);
    sqlite3_bind_int64(put.S, 2, value);
    return sqlite3_step(put.S) == SQLITE_DONE;
}

bool Configure(sqlite3* db, size_t cacheBytes, std::string& error) {
    sqlite3_busy_timeout(db, 5000);
    if (!PrepareConnection(db, error))
        return false;
    const std::string cache = "PRAGMA cache_size = -" + std::to_string(cacheBytes / 1024);
    return Exec(db, cache.c_str(), error);
}

// Reads at most max bytes of the page at ref through a piecewise inflater,
// so that no page costs more than that; cut says the page went on. False
// with error set when its stream lies outside the file or is damaged.
bool ReadPage(const book::TPageStore& pages, const book::TPageRef& ref, size_t max, std::string& html,
              bool& cut, std::string& error) {
    const book::TFileStream& file = pages.File();
    const int64_t at = int64_t{pages.HeaderOffset()} + ref.DataOffset;
    unsigned char b[4];
    if (ref.DataOffset < 0 || !file.ReadAt(at, b, 4)) {
        error = "page stream outside the file";
        return false;
    }
    const int32_t length = book::LoadLeInt32(b);
    if (length < 0 || length > file.Size() - at - 4) {
        error = "page stream runs past the end";
        return false;
    }
    cut = false;
    html.clear();
    if (length == 0)
        return true;
    book::TPageStream stream(file, at + 4, static_cast<uint32_t>(length));
    constexpr size_t kBlock = size_t{64} << 10;
    while (true) {
        if (html.size() >= max) {
            char probe = 0;
            const int64_t more = stream.Read(&probe, 1, &error);
            cut = more > 0;
            return more >= 0;
        }
        const size_t want = std::min(kBlock, max - html.size());
        const size_t had = html.size();
        html.resize(had + want);
        const int64_t n = stream.Read(html.data() + had, want, &error);
        html.resize(had + static_cast<size_t>(std::max<int64_t>(n, 0)));
        if (n < 0)
            return false;
        if (n == 0)
            return true;
    }
}

// The HTML pages of the book in stored order, each name once (the first
// of entries that differ only in letter case, as the page lookup finds).
std::vector<uint32_t> HtmlEntries(const book::TPageStore& pages, const std::atomic<bool>& stop) {
    std::vector<std::pair<uint64_t, uint32_t>> named;
    std::string folded;
    for (size_t i = 0; i < pages.PageCount() && !stop; ++i) {
        const std::string path = pages.EntryPath(i);
        if (!IsHtmlPage(path))
            continue;
        book::FoldPagePath(pages.NameCodePage(), path, folded);
        named.emplace_back(Fnv(folded), static_cast<uint32_t>(i));
    }
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint32_t> entries;
    entries.reserve(named.size());
    for (size_t i = 0; i < named.size(); ++i)
        if (i == 0 || named[i].first != named[i - 1].first)
            entries.push_back(named[i].second);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Cuts a character that a cut left unfinished at the end of UTF-8 text.
void TrimToCharacter(std::string& text) {
    size_t end = text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80)
        --end;
    if (end == 0)
        return;
    const auto lead = static_cast<unsigned char>(text[end - 1]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (text.size() - (end - 1) < need)
        text.resize(end - 1);
}

// The snippet as FTS5 gives it, with \x02 and \x03 around each match,
// into its text and the places of its matches.
void TakeSnippet(std::string_view marked, TSearchHit& hit) {
    size_t open = 0;
    for (char c : marked) {
        if (c == '\x02') {
            open = hit.Snippet.size();
        } else if (c == '\x03') {
            if (hit.Snippet.size() > open)
                hit.Marks.emplace_back(open, hit.Snippet.size() - open);
        } else {
            hit.Snippet += c;
        }
    }
}

const char* Text(sqlite3_stmt* s, int column) {
    const unsigned char* text = sqlite3_column_text(s, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

} // namespace

TSearchIndex::TSearchIndex(const book::TBook& book, std::string folder, const TIndexLimits& limits)
    : book_(book), limits_(limits), folder_(std::move(folder)) {
    file_ = folder_ + "/" + std::string(kFilePrefix) + IndexKey(book_) + ".sqlite";
    if (g_mkdir_with_parents(folder_.c_str(), 0700) != 0) {
        Fail("cannot make the folder " + folder_);
        return;
    }
    // The indexes of the book file's other states (and what SQLite kept
    // beside them) are of no more use.
    namespace fs = std::filesystem;
    const std::string ours = fs::path(file_).filename().string();
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kFilePrefix, 0) != 0 || name.rfind(ours, 0) == 0)
            continue;
        std::error_code removeError;
        fs::remove(it->path(), removeError);
        if (removeError)
            g_warning("cannot remove the old search index %s: %s", it->path().c_str(),
                      removeError.message().c_str());
    }
}

TSearchIndex::~TSearchIndex() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    sqlite3_close(reader_);
}

void TSearchIndex::Start() {
    if (thread_.joinable() || failed_ || finished_)
        return;
    thread_ = std::thread([this] { Build(); });
}

void TSearchIndex::Wait() {
    if (thread_.joinable())
        thread_.join();
}

TIndexProgress TSearchIndex::Progress() const {
    TIndexProgress p;
    p.Total = total_;
    p.Done = std::min(done_.load(), p.Total);
    p.Started = started_;
    p.Finished = finished_;
    p.Failed = failed_;
    return p;
}

std::string TSearchIndex::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::vector<std::string> TSearchIndex::Warnings() const {
    std::lock_guard lock(mutex_);
    return warnings_;
}

void TSearchIndex::Warn(std::string line) {
    g_warning("search index: %s", line.c_str());
    std::lock_guard lock(mutex_);
    if (warnings_.size() < kMaxWarnings)
        warnings_.push_back(std::move(line));
}

void TSearchIndex::Fail(std::string why) {
    g_warning("search index %s: %s", file_.c_str(), why.c_str());
    {
        std::lock_guard lock(mutex_);
        error_ = std::move(why);
    }
    failed_ = true;
}

void TSearchIndex::Build() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        Fail(db != nullptr ? sqlite3_errmsg(db) : "cannot open");
        sqlite3_close(db);
        return;
    }
    try {
        if (!BuildInto(db) && !stop_) {
            // A damaged file is made again from nothing the next time.
            sqlite3_close(db);
            db = nullptr;
            std::remove(file_.c_str());
        }
    } catch (const std::bad_alloc&) {
        Fail("out of memory");
    }
    sqlite3_close(db);
}

bool TSearchIndex::BuildInto(sqlite3* db) {
    std::string error;
    // Pages freed by the merge at the end go back to the file system.
    if (!Configure(db, limits_.CacheBytes, error) ||
        !Exec(db,
              "PRAGMA auto_vacuum = INCREMENTAL;"
              "PRAGMA journal_mode = WAL;"
              "PRAGMA synchronous = NORMAL;"
              "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;"
              "CREATE TABLE IF NOT EXISTS pages(id INTEGER PRIMARY KEY, title TEXT NOT NULL, body BLOB NOT "
              "NULL);"
              "CREATE VIEW IF NOT EXISTS pagetext(id, title, body) AS SELECT id, title, fq_inflate(body) "
              "FROM pages;"
              "CREATE VIRTUAL TABLE IF NOT EXISTS pagefts USING fts5(title, body, content = 'pagetext', "
              "content_rowid = 'id', tokenize = 'folioquay');",
              error)) {
        Fail(error);
        return false;
    }
    if (ReadMeta(db, "complete") != 0) {
        total_ = done_ = static_cast<size_t>(ReadMeta(db, "total"));
        started_ = true;
        finished_ = true;
        return true;
    }
    const std::vector<uint32_t> entries = HtmlEntries(book_.Pages(), stop_);
    total_ = entries.size();
    started_ = true;
    TStatement putPage(db, "INSERT OR REPLACE INTO pages(id, title, body) VALUES(?1, ?2, ?3)");
    TStatement putText(db, "INSERT INTO pagefts(rowid, title, body) VALUES(?1, ?2, ?3)");
    if (!putPage || !putText) {
        Fail(sqlite3_errmsg(db));
        return false;
    }
    bool bookCut = false; // said once
    size_t done = static_cast<size_t>(std::max<int64_t>(ReadMeta(db, "done"), 0));
    // Pages are read and parsed by a few threads a batch ahead of the one
    // that writes them, in order, into the index.
    std::future<std::vector<TPrepared>> ahead;
    size_t aheadAt = done;
    auto prepare = [this, &entries](size_t from) {
        return std::async(std::launch::async, [this, &entries, from] { return Prepare(entries, from); });
    };
    ahead = prepare(done);
    while (!stop_ && done < entries.size()) {
        std::vector<TPrepared> batch = ahead.get();
        const size_t batchAt = aheadAt;
        aheadAt = batchAt + batch.size();
        if (aheadAt < entries.size())
            ahead = prepare(aheadAt);
        if (!Exec(db, "BEGIN IMMEDIATE", error)) {
            Fail(error);
            return false;
        }
        // Another reader of the same book may have gone on meanwhile: its
        // pages are not written twice.
        done = static_cast<size_t>(std::max<int64_t>(ReadMeta(db, "done"), 0));
        size_t textBytes = static_cast<size_t>(std::max<int64_t>(ReadMeta(db, "text"), 0));
        for (size_t i = done - std::min(done, batchAt); i < batch.size() && done >= batchAt && !stop_;
             ++i, ++done) {
            TPrepared& page = batch[i];
            if (!page.Warning.empty())
                Warn(std::move(page.Warning));
            if (page.Skipped)
                continue;
            const size_t room = limits_.BookTextBytes - std::min(limits_.BookTextBytes, textBytes);
            if (page.Body.size() > room) {
                page.Body.resize(room);
                TrimToCharacter(page.Body);
                page.Packed = Deflate(page.Body);
                if (!std::exchange(bookCut, true))
                    Warn("page " + page.Name +
                         " and those after it are indexed in part: the book has more text than the index "
                         "takes");
            }
            textBytes += page.Body.size();
            sqlite3_reset(putPage.S);
            sqlite3_bind_int64(putPage.S, 1, page.Entry);
            sqlite3_bind_text64(putPage.S, 2, page.Title.data(), page.Title.size(), SQLITE_STATIC,
                                SQLITE_UTF8);
            sqlite3_bind_blob64(putPage.S, 3, page.Packed.data(), page.Packed.size(), SQLITE_STATIC);
            sqlite3_reset(putText.S);
            sqlite3_bind_int64(putText.S, 1, page.Entry);
            sqlite3_bind_text64(putText.S, 2, page.Title.data(), page.Title.size(), SQLITE_STATIC,
                                SQLITE_UTF8);
            sqlite3_bind_text64(putText.S, 3, page.Body.data(), page.Body.size(), SQLITE_STATIC, SQLITE_UTF8);
            if (sqlite3_step(putPage.S) != SQLITE_DONE || sqlite3_step(putText.S) != SQLITE_DONE) {
                Fail(sqlite3_errmsg(db));
                Exec(db, "ROLLBACK", error);
                return false;
            }
        }
        if (!WriteMeta(db, "done", static_cast<int64_t>(done)) ||
            !WriteMeta(db, "text", static_cast<int64_t>(textBytes)) ||
            !WriteMeta(db, "total", static_cast<int64_t>(entries.size())) || !Exec(db, "COMMIT", error)) {
            Fail(error.empty() ? sqlite3_errmsg(db) : error);
            Exec(db, "ROLLBACK", error);
            return false;
        }
        done_ = done;
        if (done != aheadAt && ahead.valid()) {
            // Out of step with another reader's build: start again from
            // where the file says.
            ahead.wait();
            aheadAt = done;
            ahead = prepare(done);
        }
    }
    if (ahead.valid())
        ahead.wait();
    if (stop_)
        return true;
    // Merged into one segment the index is smaller and a search reads less.
    if (!Exec(db, "INSERT INTO pagefts(pagefts) VALUES('optimize')", error) ||
        !WriteMeta(db, "complete", 1) || !Exec(db, "PRAGMA incremental_vacuum", error)) {
        Fail(error);
        return false;
    }
    Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", error);
    finished_ = true;
    return true;
}

std::vector<TSearchIndex::TPrepared> TSearchIndex::Prepare(const std::vector<uint32_t>& entries,
                                                           size_t from) {
    const size_t count = std::min(kBatchPages, entries.size() - std::min(from, entries.size()));
    std::vector<TPrepared> batch(count);
    std::atomic<size_t> next{0};
    std::atomic<size_t> limit{count};
    std::atomic<size_t> bytes{0};
    const book::TPageStore& store = book_.Pages();
    const platform::CodePage& names = store.NameCodePage();
    auto work = [&] {
        // The build gives way to the window and the page server.
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        std::string html, why;
        for (size_t i; (i = next++) < limit && !stop_;) {
            TPrepared& page = batch[i];
            page.Entry = entries[from + i];
            const std::string path = store.EntryPath(page.Entry);
            page.Name = names.ToUtf8(path);
            const std::optional<book::TPageRef> ref = store.Lookup(path);
            bool cut = false;
            if (!ref || !ReadPage(store, *ref, limits_.PageHtmlBytes, html, cut, why)) {
                page.Skipped = true;
                page.Warning = "page " + page.Name + " skipped: " + (ref ? why : std::string("not found"));
                continue;
            }
            TPageText text = ExtractPageText(html, book_.TextCodePage(), limits_.PageTextBytes);
            if (cut || text.Cut)
                page.Warning = "page " + page.Name + " is indexed in part: it is larger than the index takes";
            page.Title = std::move(text.Title);
            page.Body = std::move(text.Body);
            page.Packed = Deflate(page.Body);
            // A batch holds a bounded amount of text.
            if ((bytes += page.Body.size()) > kBatchTextBytes) {
                size_t was = limit.load();
                while (i + 1 < was && !limit.compare_exchange_weak(was, i + 1)) {
                }
            }
        }
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, kBuildThreads);
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();
    batch.resize(stop_ ? 0 : std::min<size_t>(limit, count));
    return batch;
}

sqlite3* TSearchIndex::Reader() {
    if (reader_ != nullptr || failed_)
        return reader_;
    if (sqlite3_open_v2(file_.c_str(), &reader_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(reader_);
        reader_ = nullptr;
        return nullptr;
    }
    std::string error;
    if (!Configure(reader_, limits_.CacheBytes, error) || !Exec(reader_, "PRAGMA query_only = 1", error)) {
        sqlite3_close(reader_);
        reader_ = nullptr;
    }
    return reader_;
}

std::vector<TSearchHit> TSearchIndex::Find(std::string_view typed, size_t limit) {
    const std::string match = BuildMatchQuery(typed);
    sqlite3* db = match.empty() || limit == 0 ? nullptr : Reader();
    if (db == nullptr)
        return {};
    std::vector<TSearchHit> hits;
    // Words on very many pages are ranked among the first kRankedPages
    // pages in book order that hold them: ranking them all would take a
    // time that grows with the book.
    int64_t last = INT64_MAX;
    {
        TStatement edge(db, "SELECT rowid FROM pagefts WHERE pagefts MATCH ?1 LIMIT 1 OFFSET ?2");
        if (!edge)
            return {}; // not made yet
        sqlite3_bind_text(edge.S, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
        sqlite3_bind_int64(edge.S, 2, static_cast<int64_t>(kRankedPages) - 1);
        if (sqlite3_step(edge.S) == SQLITE_ROW)
            last = sqlite3_column_int64(edge.S, 0);
    }
    // FTS5 sorts by the rank function first, so only the rows shown get
    // their snippets made.
    TStatement find(
        db, "SELECT rowid, fq_titlehit(pagefts), title, "
            "fq_snippet(pagefts, 20) FROM pagefts "
            "WHERE pagefts MATCH ?1 AND rowid <= ?3 AND rank MATCH 'fq_rank()' ORDER BY rank LIMIT ?2");
    if (!find)
        return {};
    sqlite3_bind_text(find.S, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
    sqlite3_bind_int64(find.S, 2, static_cast<int64_t>(std::min<size_t>(limit, INT32_MAX)));
    sqlite3_bind_int64(find.S, 3, last);
    while (sqlite3_step(find.S) == SQLITE_ROW) {
        TSearchHit hit;
        hit.Entry = static_cast<uint32_t>(sqlite3_column_int64(find.S, 0));
        hit.TitleMatch = sqlite3_column_int(find.S, 1) != 0;
        hit.Title = Text(find.S, 2);
        TakeSnippet(Text(find.S, 3), hit);
        hit.Path = book_.Pages().EntryPath(hit.Entry);
        hits.push_back(std::move(hit));
    }
    return hits;
}

} // namespace search
