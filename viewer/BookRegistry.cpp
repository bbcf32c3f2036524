#include "viewer/BookRegistry.h"

#include "platform/CodePage.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <memory>

namespace viewer {

namespace {

constexpr const char* kGroup = "Configuration";
constexpr const char* kValue = "LastPageViewed";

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

std::optional<std::string> TBookRegistry::ReadLastPageViewed() const {
    std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), ConfigurationFile().c_str(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    gchar* value = g_key_file_get_string(file.get(), kGroup, kValue, nullptr);
    if (!value)
        return std::nullopt;
    std::string utf8 = value;
    g_free(value);
    std::string page;
    if (!platform::Utf8ToAnsi(utf8, page))
        return std::nullopt;
    return page;
}

bool TBookRegistry::WriteLastPageViewed(std::string_view page) const {
    g_mkdir_with_parents(folder_.c_str(), 0700);
    std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    // Keep whatever else the file holds; only this value is ours to change.
    g_key_file_load_from_file(file.get(), ConfigurationFile().c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    const std::string utf8 = platform::AnsiToUtf8(page);
    g_key_file_set_string(file.get(), kGroup, kValue, utf8.c_str());
    gsize length = 0;
    gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
    // g_file_set_contents writes a temporary file and renames it over the old.
    const bool ok =
        data && g_file_set_contents(ConfigurationFile().c_str(), data, static_cast<gssize>(length), nullptr);
    g_free(data);
    return ok;
}

} // namespace viewer
