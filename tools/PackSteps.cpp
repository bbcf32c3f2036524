#include "tools/PackSteps.h"

#include "book/CommandNames.h"
#include "book/Fields.h"
#include "platform/Translation.h"
#include "tools/pack/Pack.h"
#include "tools/pack/Sign.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <glib.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;
using platform::Tr;
using platform::TrN;

namespace tools {

namespace {

std::string ReadSettingsFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw PackError({platform::Format(Tr("cannot open %s: %s"), path.string(), std::strerror(errno))},
                        true);
    // Read in steps rather than through rdbuf(), which leaves the stream
    // good when the read fails (a folder opens, and reads as nothing).
    std::string text;
    char chunk[4096];
    errno = 0;
    while (in.read(chunk, sizeof chunk), in.gcount() > 0)
        text.append(chunk, static_cast<size_t>(in.gcount()));
    if (in.bad())
        throw PackError({errno != 0
                             ? platform::Format(Tr("cannot read %s: %s"), path.string(), std::strerror(errno))
                             : platform::Format(Tr("cannot read %s"), path.string())},
                        true);
    return text;
}

// A GUID for a book whose settings give none, derived from its title and
// the names at its folder's top level, so that a rebuilt book keeps its
// per-book state (last page, zoom, pages' storage) while two books whose
// folders share a name (every "html" of the system's documentation) do not
// share theirs.
std::string DerivedGuid(const std::string& title, const std::vector<std::string>& pageNames) {
    std::set<std::string> top;
    for (const std::string& name : pageNames)
        top.insert(name.substr(0, name.find('/', 1)));
    std::string identity = title;
    for (const std::string& name : top)
        identity.append(1, '\0').append(name);
    g_autofree gchar* md5 =
        g_compute_checksum_for_string(G_CHECKSUM_MD5, identity.data(), static_cast<gssize>(identity.size()));
    std::string hex(md5);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20, 12);
}

// "FILE:LINE: " of a key the settings set, or "FILE: " when they did not.
std::string At(const PackPlan& plan, std::string_view key) {
    for (const auto& [k, line] : plan.Settings.KeyLines)
        if (k == key)
            return plan.Where + ":" + std::to_string(line) + ": ";
    return plan.Where + ": ";
}

// One text of the book, in UTF-8, and where it came from, for messages.
struct BookText {
    std::string* Value;
    std::string Where; // "book.ini:4: Title" or "page name /x.html"
};

std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) &&
            g_ascii_isxdigit(text[i + 2])) {
            out +=
                static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// What a broken reference misses: its target's path, decoded, without the
// query; the reference itself when it has no target.
std::string MissingName(const std::string& page, const std::string& reference) {
    std::string target = ReferenceTarget(page, reference);
    if (target.empty())
        return reference;
    target = target.substr(0, target.find('?'));
    return PercentDecoded(target);
}

// How many of a missing file's pages its line names.
constexpr size_t kPagesNamed = 3;

} // namespace

PackPlan PlanBook(const PackRequest& request, const PackNote& warn) {
    struct stat source {};
    if (::stat(request.Source.c_str(), &source) != 0)
        throw PackError(
            {platform::Format(Tr("%s is not a folder: %s"), request.Source.string(), std::strerror(errno))},
            false);
    if (!S_ISDIR(source.st_mode))
        throw PackError({platform::Format(Tr("%s is not a folder"), request.Source.string())}, false);

    PackPlan plan;
    plan.Settings = DefaultSettings();
    // A book without a title is called after its folder.
    fs::path folder = fs::absolute(request.Source).lexically_normal();
    if (folder.filename().empty())
        folder = folder.parent_path();
    const std::string folderName = folder.filename().string();
    plan.Settings.Book.Title =
        g_utf8_validate(folderName.data(), static_cast<gssize>(folderName.size()), nullptr) ? folderName
                                                                                            : "Book";

    std::vector<std::string> errors;
    plan.Where = request.Settings ? request.Settings->string() : std::string("settings");
    if (request.Settings) {
        const std::string text = ReadSettingsFile(*request.Settings);
        ApplySettings(ParseSettingsText(text), plan.Where, request.Settings->parent_path(), plan.Settings,
                      errors);
    }

    SourceOptions sourceOptions;
    sourceOptions.IncludeHidden = request.IncludeHidden;
    sourceOptions.SkipBrokenLinks = request.SkipBrokenLinks;
    sourceOptions.Skip = {request.Output};
    if (request.Settings)
        sourceOptions.Skip.push_back(*request.Settings);
    sourceOptions.Warn = warn;
    try {
        plan.Files = CollectSource(request.Source, sourceOptions);
    } catch (const SourceError& e) {
        throw PackError({e.what()}, false);
    }

    plan.Names.reserve(plan.Files.size());
    for (const SourceFile& f : plan.Files) {
        if (!g_utf8_validate(f.Name.data(), static_cast<gssize>(f.Name.size()), nullptr))
            errors.push_back(platform::Format(Tr("%s: the file name is not UTF-8"), f.File));
        plan.Names.push_back(f.Name);
    }
    plan.Gunzipped.assign(plan.Files.size(), false);
    if (request.Gunzip) {
        // Documentation packages compress their larger pages; the links
        // name them without the suffix.
        const std::set<std::string> present(plan.Names.begin(), plan.Names.end());
        for (size_t i = 0; i < plan.Names.size(); ++i) {
            const std::string& n = plan.Names[i];
            if (n.size() > 3 && n.compare(n.size() - 3, 3, ".gz") == 0 &&
                !present.contains(n.substr(0, n.size() - 3))) {
                plan.Names[i] = n.substr(0, n.size() - 3);
                plan.Gunzipped[i] = true;
            }
        }
        // The names stay sorted: a file and its decompressed name can
        // change places with their neighbours.
        std::vector<size_t> order(plan.Names.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return plan.Names[a] < plan.Names[b]; });
        PackPlan sorted;
        for (size_t i : order) {
            sorted.Files.push_back(std::move(plan.Files[i]));
            sorted.Names.push_back(std::move(plan.Names[i]));
            sorted.Gunzipped.push_back(plan.Gunzipped[i]);
        }
        plan.Files = std::move(sorted.Files);
        plan.Names = std::move(sorted.Names);
        plan.Gunzipped = std::move(sorted.Gunzipped);
    }

    BookSettings& settings = plan.Settings;
    const platform::CodePage unicode(platform::CodePage::kUtf8);
    if (!settings.StartPage.empty()) {
        if (std::none_of(plan.Names.begin(), plan.Names.end(), [&](const std::string& n) {
                return unicode.EqualsIgnoreCase(n, settings.StartPage);
            }))
            errors.push_back(
                plan.Where + ":" + std::to_string(settings.StartPageLine) + ": " +
                platform::Format(Tr("StartPage: \"%s\" is not a page of the book"), settings.StartPage));
    } else {
        for (const std::string& n : plan.Names)
            if (n == "/index.html" || n == "/index.htm") {
                settings.StartPage = n;
                break;
            }
        // Without either the reader would open whichever page sorts first;
        // only a book of one page has an obvious first page.
        if (settings.StartPage.empty() && plan.Names.size() == 1)
            settings.StartPage = plan.Names.front();
        if (settings.StartPage.empty() && !plan.Names.empty())
            errors.push_back(plan.Where + ": " +
                             Tr("StartPage: the book has no /index.html; name its first page with "
                                "StartPage=/PAGE.html"));
    }
    if (!errors.empty())
        throw PackError(errors, true);
    return plan;
}

void StoreTexts(PackPlan& plan, std::optional<int> asked, const PackNote& note) {
    BookSettings& settings = plan.Settings;
    pack::BookSpec& layout = settings.Book;
    std::vector<BookText> texts;
    auto lineOf = [&](std::string_view key) {
        for (const auto& [k, line] : settings.TextLines)
            if (k == key)
                return plan.Where + ":" + std::to_string(line) + ": ";
        return std::string();
    };
    bool reservedMark = true;
    for (const book::TFieldDef& field : book::kContainerFields)
        book::WithField(layout, field.Id, [&](auto& member) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, std::string>) {
                if (field.Id == book::TFieldId::Reserved3 && !lineOf(field.SettingKey).empty())
                    reservedMark = false;
                const std::string line = lineOf(field.SettingKey);
                texts.push_back(
                    {&member, line.empty() ? platform::Format(Tr("the folder's name as %s"), field.SettingKey)
                                           : line + std::string(field.SettingKey)});
            }
        });
    for (std::string& n : plan.Names)
        texts.push_back({&n, platform::Format(Tr("page name %s"), n)});
    texts.push_back({&settings.StartPage, lineOf("StartPage") + "StartPage"});

    if (!asked)
        asked = settings.CodePage;
    int number = asked.value_or(1252);
    if (!platform::CodePage::Supported(number))
        throw PackError({platform::Format(Tr("code page %s is not known here"), number)}, true);
    if (!asked) {
        const platform::CodePage latin(number);
        for (const BookText& t : texts)
            if (std::string missing = latin.FirstMissing(*t.Value); !missing.empty()) {
                note(platform::Format(
                    Tr("%s holds \"%s\", which code page 1252 lacks: the book's texts are stored as UTF-8 "
                       "(code page %s)"),
                    t.Where, missing, platform::CodePage::kUtf8));
                number = platform::CodePage::kUtf8;
                break;
            }
    }
    const platform::CodePage codePage(number);
    std::vector<std::string> errors;
    for (const BookText& t : texts) {
        if (std::string missing = codePage.FirstMissing(*t.Value); !missing.empty()) {
            errors.push_back(
                platform::Format(Tr("%s: \"%s\" is not in code page %s"), t.Where, missing, number));
            continue;
        }
        std::string stored;
        codePage.FromUtf8(*t.Value, stored);
        *t.Value = std::move(stored);
    }
    if (!errors.empty())
        throw PackError(errors, true);
    if (reservedMark)
        layout.Reserved3 = book::CodePageMark(number);
    if (layout.BookGuid.empty())
        layout.BookGuid = DerivedGuid(layout.Title, plan.Names);
    plan.CodePage = number;
}

void WriteBook(PackPlan& plan, const fs::path& path, const std::string& prefixFile,
               const PackOptions& options) {
    // Signed in the room field 59 keeps for it, once everything is written.
    const bool sign =
        !options.AuthorKey.empty() && book::FieldPresent(plan.Settings.Book, book::TFieldId::Reserved59);
    book::TSecretKey secret{};
    if (sign) {
        secret = pack::AuthorKey(options.AuthorKey);
        plan.Settings.Book.Reserved59 = book::SignaturePlaceholder();
    }
    pack::ContainerWriter writer(path.string(), plan.Settings.Book, prefixFile);
    // The plan's names move into the page list: a folder of a million
    // pages is held once, not twice.
    std::vector<PageFile> pages;
    pages.reserve(plan.Files.size());
    for (size_t i = 0; i < plan.Files.size(); ++i)
        pages.push_back({std::move(plan.Names[i]), std::move(plan.Files[i].Name),
                         std::move(plan.Files[i].File), plan.Gunzipped[i]});
    plan.Names.clear();
    plan.Names.shrink_to_fit();
    plan.Files.clear();
    plan.Files.shrink_to_fit();
    PackPages(pages, writer, options);
    pages.clear();
    pages.shrink_to_fit();
    pack::Layout layout;
    writer.Finish(plan.Settings.StartPage, &layout);
    if (sign)
        pack::SignContainerFile(path.string(), layout, secret);
}

std::vector<std::string> CheckWritten(const book::TBook& written, const PackPlan& plan,
                                      const PackNote& warn) {
    std::vector<std::string> errors;
    const pack::BookSpec& spec = plan.Settings.Book;
    // A picture the book's window or splash needs but no setting names: the
    // reader would refuse the book for its empty picture.
    for (const book::TFieldDef& field : book::kContainerFields) {
        if (field.Encoding != book::TEncoding::Png || !book::FieldPresent(spec, field.Id))
            continue;
        bool empty = false;
        book::WithField(spec, field.Id, [&](const auto& member) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, pack::Payload>)
                empty = member.Bytes.empty();
        });
        if (empty) {
            const book::TFieldDef& on = book::FieldDef(field.On);
            errors.push_back(
                At(plan, on.SettingKey) +
                platform::Format(Tr("%1$s: the book shows a %2$s, but no %2$s setting names its picture"),
                                 on.SettingKey, field.SettingKey));
        }
    }
    if (!errors.empty())
        return errors;
    if (!written.IsLoaded()) {
        errors.push_back(
            platform::Format(Tr("the written book does not open in the reader: %s"), written.LoadError()));
        return errors;
    }
    for (const std::string& font : written.FontErrors())
        errors.push_back(At(plan, "Fonts") + "Fonts: " + font); // untranslated: the setting's name

    // Skin buttons the page covers whole cannot be clicked.
    const book::TBookSettings& s = written.Settings();
    if (book::FieldPresent(s, book::TFieldId::SkinButtons)) {
        const book::TRect& r = s.BrowserRect;
        for (size_t i = 0; i < s.SkinButtons.size(); ++i) {
            const book::TSkinButton& b = *s.SkinButtons[i];
            bool shows = false;
            for (int y = 0; y < b.Image.Height() && !shows; ++y)
                for (int x = 0; x < b.Image.Width() && !shows; ++x) {
                    const int64_t sx = int64_t{b.Left} + x, sy = int64_t{b.Top} + y;
                    const bool underPage = sx >= r.Left && sx < r.Right && sy >= r.Top && sy < r.Bottom;
                    shows = !underPage && (b.Image.PixelAt(x, y) >> 24) != 0;
                }
            if (!shows)
                warn(At(plan, "SkinButtons") + // untranslated: the setting's name
                     platform::Format(Tr("SkinButtons: button %s (%s at %s,%s) lies wholly under BrowserRect "
                                         "(%s, %s, %s, %s): the "
                                         "page covers it and it cannot be clicked"),
                                      i + 1, book::CommandName(b.Kind), b.Left, b.Top, r.Left, r.Top, r.Right,
                                      r.Bottom));
        }
    }
    return errors;
}

std::vector<std::string> LinkWarnings(const LinkReport& links, const LinkWarningOptions& options) {
    std::vector<std::string> lines;
    if (links.Broken.empty())
        return lines;
    // An error under --strict, else a warning.
    const auto said = [&options](const std::string& text) {
        return options.Strict ? text : platform::Format(Tr("warning: %s"), text);
    };
    // Missing files in the order first met, each with its pages in order.
    std::vector<std::string> order;
    std::map<std::string, std::pair<size_t, std::vector<std::string>>> missing;
    for (const auto& [from, reference] : links.Broken) {
        if (options.Verbose)
            lines.push_back(
                said(platform::Format(Tr("%s refers to %s, which the book does not hold"), from, reference)));
        const std::string name = MissingName(from, reference);
        auto [it, fresh] = missing.try_emplace(name);
        if (fresh)
            order.push_back(name);
        ++it->second.first;
        std::vector<std::string>& pages = it->second.second;
        if (pages.empty() || pages.back() != from)
            pages.push_back(from);
    }
    // The most missed first.
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        return missing[a].first > missing[b].first;
    });
    if (!options.Verbose)
        for (const std::string& name : order) {
            const auto& [count, pages] = missing[name];
            std::string from;
            for (size_t i = 0; i < pages.size() && i < kPagesNamed; ++i)
                from += (i == 0 ? "" : ", ") + pages[i];
            if (pages.size() > kPagesNamed)
                from = platform::Format(
                    TrN("%s and %s more page", "%s and %s more pages", pages.size() - kPagesNamed), from,
                    pages.size() - kPagesNamed);
            std::string line = platform::Format(TrN("%s is not in the book: %s reference, from %s",
                                                    "%s is not in the book: %s references, from %s", count),
                                                name, count, from);
            std::error_code ec;
            if (!options.Source.empty() && name.size() > 1 && name[0] == '/' &&
                fs::is_regular_file(options.Source / (name.substr(1) + ".gz"), ec))
                line += platform::Format(
                    Tr("; %s.gz is beside it in the source folder (--gunzip stores it decompressed)"),
                    name.substr(name.rfind('/') + 1));
            lines.push_back(said(line));
        }
    const std::string references =
        platform::Format(TrN("%s reference", "%s references", links.Broken.size()), links.Broken.size());
    const std::string files = platform::Format(TrN("%s file", "%s files", order.size()), order.size());
    lines.push_back(said(options.Verbose
                             ? platform::Format(Tr("%s to %s the book does not hold"), references, files)
                             : platform::Format(Tr("%s to %s the book does not hold (--verbose lists each)"),
                                                references, files)));
    return lines;
}

void PublishBook(const fs::path& written, const PackRequest& request) {
    if (request.Exe && ::chmod(written.c_str(), 0755) != 0)
        throw PackError(
            {platform::Format(Tr("cannot mark %s executable: %s"), written.string(), std::strerror(errno))},
            false);
    fs::rename(written, request.Output);
}

} // namespace tools
