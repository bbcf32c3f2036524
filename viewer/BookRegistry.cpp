#include "viewer/BookRegistry.h"

#include "platform/CodePage.h"

#include <cmath>
#include <glib.h>
#include <glib/gstdio.h>
#include <memory>

namespace viewer {

namespace {

constexpr const char* kGroup = "Configuration";
constexpr const char* kLastPage = "LastPageViewed";
constexpr const char* kZoom = "ZoomLevel";

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

struct KeyFileFree {
    void operator()(GKeyFile* f) const { g_key_file_free(f); }
};

} // namespace

std::string BookFolderName(std::string_view bookGuid) {
    if (bookGuid.empty() || IsPlainFileName(bookGuid))
        return std::string(bookGuid);
    static const char kHex[] = "0123456789ABCDEF";
    // 255 bytes at most: a long GUID's hex form is cut, which can only make
    // two such books share their state.
    std::string name = "=";
    for (unsigned char c : bookGuid) {
        if (name.size() + 2 > 255)
            break;
        name += kHex[c >> 4];
        name += kHex[c & 15];
    }
    return name;
}

TBookRegistry::TBookRegistry(std::string_view bookGuid) : TBookRegistry(g_get_user_config_dir(), bookGuid) {}

TBookRegistry::TBookRegistry(const std::string& configRoot, std::string_view bookGuid) {
    folder_ = configRoot + "/Tessan/Folioquay/3.0/eBooks";
    const std::string name = BookFolderName(bookGuid);
    if (!name.empty())
        folder_ += "/" + name;
    g_mkdir_with_parents(folder_.c_str(), 0700);
}

std::string TBookRegistry::ConfigurationFile() const {
    return folder_ + "/Configuration.ini";
}

std::optional<std::string> TBookRegistry::ReadValue(const char* key) const {
    std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), ConfigurationFile().c_str(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    gchar* value = g_key_file_get_string(file.get(), kGroup, key, nullptr);
    if (!value)
        return std::nullopt;
    std::string utf8 = value;
    g_free(value);
    return utf8;
}

bool TBookRegistry::WriteValue(const char* key, const std::string& utf8) const {
    g_mkdir_with_parents(folder_.c_str(), 0700);
    std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    // Keep whatever else the file holds; only this value is ours to change.
    g_key_file_load_from_file(file.get(), ConfigurationFile().c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    g_key_file_set_string(file.get(), kGroup, key, utf8.c_str());
    gsize length = 0;
    gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
    // g_file_set_contents writes a temporary file and renames it over the old.
    GError* error = nullptr;
    const bool ok =
        data && g_file_set_contents(ConfigurationFile().c_str(), data, static_cast<gssize>(length), &error);
    g_free(data);
    // The reader goes on without its state; whoever runs it hears why, once.
    if (!ok)
        g_log("folioquay", G_LOG_LEVEL_WARNING, "the last page viewed is not stored: %s",
              error != nullptr ? error->message : ConfigurationFile().c_str());
    g_clear_error(&error);
    return ok;
}

std::optional<std::string> TBookRegistry::ReadLastPageViewed() const {
    const std::optional<std::string> utf8 = ReadValue(kLastPage);
    std::string page;
    if (!utf8 || !platform::Utf8ToAnsi(*utf8, page))
        return std::nullopt;
    return page;
}

bool TBookRegistry::WriteLastPageViewed(std::string_view page) const {
    return WriteValue(kLastPage, platform::AnsiToUtf8(page));
}

std::optional<double> TBookRegistry::ReadZoomLevel() const {
    const std::optional<std::string> text = ReadValue(kZoom);
    if (!text || text->empty())
        return std::nullopt;
    char* end = nullptr;
    const double level = g_ascii_strtod(text->c_str(), &end);
    if (end != text->c_str() + text->size() || !std::isfinite(level))
        return std::nullopt;
    return level;
}

bool TBookRegistry::WriteZoomLevel(double level) const {
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_formatd(text, sizeof text, "%.4g", level);
    return WriteValue(kZoom, text);
}

} // namespace viewer
