#include "search/Fts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <glib.h>
#include <memory>
#include <new>
#include <sqlite3.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace search {

namespace {

// A longer "word" of a page is no word anyone searches for (a run of one
// letter, a base64 blob): it is left out of the index.
constexpr int kMaxTokenBytes = 100;

// The character at text[at] (valid UTF-8, which the index is given) and
// its length in bytes.
char32_t Decode(const char* text, int at, int end, int& length) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned char lead = s[at];
    int n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + n > end)
        n = end - at;
    char32_t c = n == 1 ? lead : lead & (0x3F >> (n - 1));
    for (int i = 1; i < n; ++i)
        c = (c << 6) | (s[at + i] & 0x3F);
    length = n;
    return c;
}

// Characters of the scripts written without spaces between words: the
// CJK ideographs, kana and hangul syllables.
bool IsCjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9F) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

bool HasCjk(const char* text, int start, int end) {
    // Every such character's first byte is 0xE3 or above: most words are
    // told apart by that alone.
    bool high = false;
    for (int at = start; at < end && !high; ++at)
        high = static_cast<unsigned char>(text[at]) >= 0xE3;
    if (!high)
        return false;
    for (int at = start, n = 0; at < end; at += n)
        if (IsCjk(Decode(text, at, end, n)))
            return true;
    return false;
}

using TTokenFn = int (*)(void*, int, const char*, int, int, int);

struct TTokenizer {
    fts5_tokenizer Inner{};
    Fts5Tokenizer* InnerHandle = nullptr;
};

// One call of xTokenize: where the tokens go, and the offset of the text
// the inner tokenizer was given within the whole text.
struct TRun {
    TTokenizer* Self;
    void* Context;
    TTokenFn Token;
    const char* Text; // the whole text
    int Flags;
    int Base;
};

int OnInnerToken(void* run, int tflags, const char* token, int length, int start, int end);

// The pairs of one run of CJK characters from start to end.
int EmitPairs(const TRun& run, int start, int end) {
    const bool query = (run.Flags & FTS5_TOKENIZE_QUERY) != 0;
    std::vector<int> at; // where each character starts, then the end
    for (int i = start, n = 0; i < end; i += n) {
        at.push_back(i);
        Decode(run.Text, i, end, n);
    }
    at.push_back(end);
    const size_t count = at.size() - 1;
    for (size_t i = 0; i + 1 < count; ++i)
        if (const int rc = run.Token(run.Context, 0, run.Text + at[i], at[i + 2] - at[i], at[i], at[i + 2]);
            rc != SQLITE_OK)
            return rc;
    // A page's last character alone, so that a one-character query (a
    // prefix) finds it; a query's one character alone when it has no pair.
    if (!query || count == 1)
        return run.Token(run.Context, 0, run.Text + at[count - 1], end - at[count - 1], at[count - 1], end);
    return SQLITE_OK;
}

// unicode61 takes the accents off Latin letters only: the marks of other
// scripts' letters (Cyrillic ё, й; Greek ά) go here, each letter decomposed
// and its combining marks left out. Empty when nothing changes.
std::string WithoutMarks(const char* token, int length) {
    bool ascii = true;
    for (int i = 0; i < length && ascii; ++i)
        ascii = static_cast<unsigned char>(token[i]) < 0x80;
    if (ascii)
        return {};
    std::string out;
    bool changed = false;
    for (int at = 0, n = 0; at < length; at += n) {
        const char32_t c = Decode(token, at, length, n);
        gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
        const gsize count = g_unichar_fully_decompose(c, FALSE, parts, G_UNICHAR_MAX_DECOMPOSITION_LENGTH);
        if (count <= 1) {
            out.append(token + at, static_cast<size_t>(n));
            continue;
        }
        for (gsize i = 0; i < count; ++i) {
            if (g_unichar_combining_class(parts[i]) != 0) {
                changed = true;
                continue;
            }
            char utf8[6];
            out.append(utf8, static_cast<size_t>(g_unichar_to_utf8(parts[i], utf8)));
        }
    }
    return changed ? out : std::string();
}

int OnInnerToken(void* context, int tflags, const char* token, int length, int start, int end) {
    const TRun& run = *static_cast<const TRun*>(context);
    start += run.Base;
    end += run.Base;
    if (!HasCjk(run.Text, start, end)) {
        if (length > kMaxTokenBytes && (run.Flags & FTS5_TOKENIZE_QUERY) == 0)
            return SQLITE_OK;
        if (const std::string bare = WithoutMarks(token, length); !bare.empty())
            return run.Token(run.Context, tflags, bare.data(), static_cast<int>(bare.size()), start, end);
        return run.Token(run.Context, tflags, token, length, start, end);
    }
    // A word that mixes CJK with other letters ("Python入門"): its other
    // parts go through the inner tokenizer again, its CJK runs as pairs.
    int at = start;
    while (at < end) {
        int n = 0;
        const bool cjk = IsCjk(Decode(run.Text, at, end, n));
        int stop = at + n;
        while (stop < end) {
            int m = 0;
            if (IsCjk(Decode(run.Text, stop, end, m)) != cjk)
                break;
            stop += m;
        }
        int rc = SQLITE_OK;
        if (cjk) {
            rc = EmitPairs(run, at, stop);
        } else {
            TRun part = run;
            part.Base = at;
            rc = run.Self->Inner.xTokenize(run.Self->InnerHandle, &part, run.Flags, run.Text + at, stop - at,
                                           OnInnerToken);
        }
        if (rc != SQLITE_OK)
            return rc;
        at = stop;
    }
    return SQLITE_OK;
}

int CreateTokenizer(void* api, const char** /*args*/, int /*count*/, Fts5Tokenizer** out) {
    auto* fts = static_cast<fts5_api*>(api);
    auto self = std::unique_ptr<TTokenizer>(new (std::nothrow) TTokenizer);
    if (!self)
        return SQLITE_NOMEM;
    void* innerData = nullptr;
    if (const int rc = fts->xFindTokenizer(fts, "unicode61", &innerData, &self->Inner); rc != SQLITE_OK)
        return rc;
    const char* innerArgs[] = {"remove_diacritics", "2"};
    if (const int rc = self->Inner.xCreate(innerData, innerArgs, 2, &self->InnerHandle); rc != SQLITE_OK)
        return rc;
    *out = reinterpret_cast<Fts5Tokenizer*>(self.release());
    return SQLITE_OK;
}

void DeleteTokenizer(Fts5Tokenizer* tokenizer) {
    auto* self = reinterpret_cast<TTokenizer*>(tokenizer);
    self->Inner.xDelete(self->InnerHandle);
    delete self;
}

int Tokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int length,
             TTokenFn token) {
    auto* self = reinterpret_cast<TTokenizer*>(tokenizer);
    TRun run{self, context, token, text, flags, 0};
    return self->Inner.xTokenize(self->InnerHandle, &run, flags, text, length, OnInnerToken);
}

void TitleHit(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int /*count*/,
              sqlite3_value** /*values*/) {
    const int phrases = api->xPhraseCount(fts);
    int instances = 0;
    if (api->xInstCount(fts, &instances) != SQLITE_OK) {
        sqlite3_result_int(result, 0);
        return;
    }
    uint64_t hit = 0;
    for (int i = 0; i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (api->xInst(fts, i, &phrase, &column, &offset) == SQLITE_OK && column == 0 && phrase < 64)
            hit |= uint64_t{1} << phrase;
    }
    const uint64_t all = phrases >= 64 ? ~uint64_t{0} : (uint64_t{1} << phrases) - 1;
    sqlite3_result_int(result, phrases > 0 && hit == all ? 1 : 0);
}

// What a query's ranking keeps between its rows: each phrase's weight by
// how few pages hold it, and the average length of a page.
struct TRankData {
    std::vector<double> Idf;
    double AverageLength = 1;
};

int CountRow(const Fts5ExtensionApi* /*api*/, Fts5Context* /*fts*/, void* count) {
    ++*static_cast<int64_t*>(count);
    return SQLITE_OK;
}

TRankData* RankData(const Fts5ExtensionApi* api, Fts5Context* fts) {
    if (auto* data = static_cast<TRankData*>(api->xGetAuxdata(fts, 0)))
        return data;
    auto data = std::unique_ptr<TRankData>(new (std::nothrow) TRankData);
    if (!data)
        return nullptr;
    sqlite3_int64 rows = 0, tokens = 0;
    if (api->xRowCount(fts, &rows) != SQLITE_OK || api->xColumnTotalSize(fts, -1, &tokens) != SQLITE_OK)
        return nullptr;
    data->AverageLength =
        rows > 0 ? std::max(1.0, static_cast<double>(tokens) / static_cast<double>(rows)) : 1;
    const int phrases = api->xPhraseCount(fts);
    for (int i = 0; i < phrases; ++i) {
        int64_t holding = 0;
        if (api->xQueryPhrase(fts, i, &holding, CountRow) != SQLITE_OK)
            return nullptr;
        const double n = static_cast<double>(holding), all = static_cast<double>(rows);
        data->Idf.push_back(std::max(1e-6, std::log((all - n + 0.5) / (n + 0.5))));
    }
    TRankData* kept = data.release();
    if (api->xSetAuxdata(fts, kept, [](void* p) { delete static_cast<TRankData*>(p); }) != SQLITE_OK)
        return nullptr; // SQLite deleted it
    return kept;
}

// The order of the hits, lowest first: pages with every phrase in the title
// before all others, then BM25 (k1 1.2, b 0.75) with a title word counting
// four times. As a rank function, FTS5 sorts by it before the snippets of
// the rows shown are made.
void Rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int /*count*/,
          sqlite3_value** /*values*/) {
    constexpr double kK1 = 1.2, kB = 0.75, kTitleWeight = 4;
    const TRankData* data = RankData(api, fts);
    int instances = 0, length = 0;
    if (data == nullptr || api->xInstCount(fts, &instances) != SQLITE_OK ||
        api->xColumnSize(fts, -1, &length) != SQLITE_OK) {
        sqlite3_result_error_code(result, SQLITE_ERROR);
        return;
    }
    std::vector<double> frequency(data->Idf.size(), 0);
    uint64_t inTitle = 0;
    for (int i = 0; i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (api->xInst(fts, i, &phrase, &column, &offset) != SQLITE_OK || phrase < 0 ||
            static_cast<size_t>(phrase) >= frequency.size())
            continue;
        frequency[static_cast<size_t>(phrase)] += column == 0 ? kTitleWeight : 1;
        if (column == 0 && phrase < 64)
            inTitle |= uint64_t{1} << phrase;
    }
    double score = 0;
    const double norm = kK1 * (1 - kB + kB * static_cast<double>(length) / data->AverageLength);
    for (size_t i = 0; i < frequency.size(); ++i)
        score += data->Idf[i] * frequency[i] * (kK1 + 1) / (frequency[i] + norm);
    const size_t phrases = frequency.size();
    const uint64_t all = phrases >= 64 ? ~uint64_t{0} : (uint64_t{1} << phrases) - 1;
    const bool titleHit = phrases > 0 && inTitle == all;
    sqlite3_result_double(result, (titleHit ? -1e9 : 0) - score);
}

// The words around a page's first match in its text, and the matches among
// them between \x02 and \x03; the text is read only as far as the words
// shown, so a match early in a long page costs little.
struct TSnippetRun {
    int First = 0, Last = 0;                 // the token positions shown
    int Position = 0;                        // of the next token
    int Start = -1, End = 0;                 // their bytes
    std::vector<std::pair<int, int>> Tokens; // bytes of each token shown
};

int OnSnippetToken(void* context, int tflags, const char* /*token*/, int /*length*/, int start, int end) {
    auto& run = *static_cast<TSnippetRun*>(context);
    if ((tflags & FTS5_TOKEN_COLOCATED) != 0)
        return SQLITE_OK;
    const int position = run.Position++;
    if (position < run.First)
        return SQLITE_OK;
    if (position > run.Last)
        return SQLITE_DONE;
    if (run.Start < 0)
        run.Start = start;
    run.End = std::max(run.End, end);
    run.Tokens.emplace_back(start, end);
    return SQLITE_OK;
}

void Snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int count,
             sqlite3_value** values) {
    constexpr int kColumn = 1;
    const int words = count > 0 ? std::clamp(sqlite3_value_int(values[0]), 4, 64) : 20;
    int instances = 0;
    if (api->xInstCount(fts, &instances) != SQLITE_OK) {
        sqlite3_result_error_code(result, SQLITE_ERROR);
        return;
    }
    // Where the first match is, and which positions are matches.
    int first = -1;
    std::vector<std::pair<int, int>> matches; // first position, last position
    for (int i = 0; i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (api->xInst(fts, i, &phrase, &column, &offset) != SQLITE_OK || column != kColumn)
            continue;
        if (first < 0 || offset < first)
            first = offset;
        matches.emplace_back(offset, offset + std::max(1, api->xPhraseSize(fts, phrase)) - 1);
    }
    TSnippetRun run;
    run.First = first < 0 ? 0 : std::max(0, first - words / 4);
    run.Last = run.First + words - 1;
    const char* text = nullptr;
    int length = 0;
    if (api->xColumnText(fts, kColumn, &text, &length) != SQLITE_OK || text == nullptr) {
        sqlite3_result_text(result, "", 0, SQLITE_STATIC);
        return;
    }
    const int rc = api->xTokenize(fts, text, length, &run, OnSnippetToken);
    if ((rc != SQLITE_OK && rc != SQLITE_DONE) || run.Start < 0) {
        sqlite3_result_text(result, "", 0, SQLITE_STATIC);
        return;
    }
    // The byte ranges of the matches shown, merged where they overlap (the
    // pairs of CJK text do).
    std::vector<std::pair<int, int>> marks;
    for (const auto& [from, to] : matches) {
        if (to < run.First || from > run.Last)
            continue;
        const auto& a = run.Tokens[static_cast<size_t>(std::max(from, run.First) - run.First)];
        const auto& b = run.Tokens[std::min(run.Tokens.size() - 1, static_cast<size_t>(to - run.First))];
        marks.emplace_back(a.first, std::max(a.second, b.second));
    }
    std::sort(marks.begin(), marks.end());
    std::string out;
    if (run.First > 0)
        out += "…";
    int at = run.First > 0 ? run.Start : 0;
    for (size_t i = 0; i < marks.size(); ++i) {
        int from = std::max(marks[i].first, at);
        int to = marks[i].second;
        while (i + 1 < marks.size() && marks[i + 1].first <= to)
            to = std::max(to, marks[++i].second);
        if (to <= from)
            continue;
        out.append(text + at, static_cast<size_t>(from - at));
        out += '\x02';
        out.append(text + from, static_cast<size_t>(to - from));
        out += '\x03';
        at = to;
    }
    const int end = run.Position > run.Last ? run.End : length;
    if (end > at)
        out.append(text + at, static_cast<size_t>(end - at));
    if (end < length)
        out += "…";
    sqlite3_result_text64(result, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The page texts are at most a few MiB; a damaged or hostile blob gives at
// most this much.
constexpr size_t kMaxInflated = size_t{64} << 20;

void InflateFunction(sqlite3_context* result, int /*count*/, sqlite3_value** values) {
    const auto* data = static_cast<const char*>(sqlite3_value_blob(values[0]));
    const int size = sqlite3_value_bytes(values[0]);
    std::string text;
    if (data == nullptr || !Inflate({data, static_cast<size_t>(size)}, text, kMaxInflated)) {
        sqlite3_result_text(result, "", 0, SQLITE_STATIC);
        return;
    }
    sqlite3_result_text64(result, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

fts5_api* Fts5Of(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    return api;
}

} // namespace

bool PrepareConnection(sqlite3* db, std::string& error) {
    fts5_api* api = Fts5Of(db);
    if (api == nullptr) {
        error = "this SQLite has no FTS5";
        return false;
    }
    fts5_tokenizer tokenizer{CreateTokenizer, DeleteTokenizer, Tokenize};
    if (api->xCreateTokenizer(api, "folioquay", api, &tokenizer, nullptr) != SQLITE_OK ||
        api->xCreateFunction(api, "fq_titlehit", nullptr, TitleHit, nullptr) != SQLITE_OK ||
        api->xCreateFunction(api, "fq_rank", nullptr, Rank, nullptr) != SQLITE_OK ||
        api->xCreateFunction(api, "fq_snippet", nullptr, Snippet, nullptr) != SQLITE_OK ||
        sqlite3_create_function(db, "fq_inflate", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                InflateFunction, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

std::string Deflate(std::string_view text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), 6) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

bool Inflate(std::string_view data, std::string& text, size_t max) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    char buffer[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        const size_t got = sizeof buffer - z.avail_out;
        if (text.size() + got > max) {
            rc = Z_BUF_ERROR;
            break;
        }
        text.append(buffer, got);
        if (rc == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

} // namespace search
