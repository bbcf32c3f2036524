#include "server/ContentType.h"

#include <array>
#include <gio/gio.h>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace server {
namespace {

struct KnownType {
    std::string_view Extension; // lower case, without the dot
    std::string_view Type;
};

// Kinds a web view must be told: it does not sniff SVG, module scripts,
// XHTML or WebAssembly, and shows an HTML page that begins with a comment
// or a byte-order mark as text when it has no type at all.
constexpr KnownType kKnownTypes[] = {
    {"html", "text/html"},        {"htm", "text/html"},       {"xhtml", "application/xhtml+xml"},
    {"css", "text/css"},          {"js", "text/javascript"},  {"mjs", "text/javascript"},
    {"json", "application/json"}, {"svg", "image/svg+xml"},   {"wasm", "application/wasm"},
    {"png", "image/png"},         {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},         {"webp", "image/webp"},     {"ico", "image/vnd.microsoft.icon"},
    {"woff", "font/woff"},        {"woff2", "font/woff2"},    {"ttf", "font/ttf"},
    {"otf", "font/otf"},          {"xml", "application/xml"}, {"txt", "text/plain"},
    {"pdf", "application/pdf"},
};

// Longer extensions are not asked about: no kind has one, and the answers
// kept below stay small.
constexpr size_t kMaxExtension = 16;
// A hostile book may use any number of extensions; past this many distinct
// ones, the desktop is asked each time instead of the answer being kept.
constexpr size_t kMaxKept = 1024;

// The extension in lower case, or empty when the last name of the path has
// none or one with bytes other than letters, digits, "-", "_" and "+".
std::string_view LowerExtension(std::string_view path, std::array<char, kMaxExtension>& out) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot - 1 > kMaxExtension)
        return {};
    const std::string_view extension = name.substr(dot + 1);
    for (size_t i = 0; i < extension.size(); ++i) {
        char c = extension[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '+'))
            return {};
        out[i] = c;
    }
    return {out.data(), extension.size()};
}

// The desktop's type for a file name with this extension; empty when it
// only guesses or falls back to plain bytes.
std::string DesktopType(std::string_view extension) {
    const std::string name = "page." + std::string(extension);
    gboolean uncertain = FALSE;
    g_autofree gchar* contentType = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    std::string type;
    if (contentType != nullptr && !uncertain) {
        g_autofree gchar* mime = g_content_type_get_mime_type(contentType);
        if (mime != nullptr)
            type = mime;
    }
    if (type == "application/octet-stream")
        type.clear();
    return type;
}

class DesktopTypes {
public:
    std::string_view For(std::string_view extension) {
        std::string key(extension);
        {
            std::lock_guard lock(mutex_);
            if (auto found = byExtension_.find(key); found != byExtension_.end())
                return found->second;
        }
        // Asked outside the lock: the first question loads the desktop's
        // database, which takes a while.
        const std::string type = DesktopType(extension);
        std::lock_guard lock(mutex_);
        // The set's nodes never move, so the view stays valid; it holds at
        // most the database's types.
        const std::string_view kept = type.empty() ? std::string_view{} : *types_.insert(type).first;
        if (byExtension_.size() < kMaxKept)
            byExtension_.emplace(std::move(key), kept);
        return kept;
    }

private:
    std::mutex mutex_; // guards both maps
    std::unordered_set<std::string> types_;
    std::unordered_map<std::string, std::string_view> byExtension_;
};

} // namespace

std::string_view ContentTypeForPath(std::string_view path) {
    std::array<char, kMaxExtension> buffer{};
    const std::string_view extension = LowerExtension(path, buffer);
    if (extension.empty())
        return {};
    for (const KnownType& known : kKnownTypes)
        if (known.Extension == extension)
            return known.Type;
    static DesktopTypes desktop;
    return desktop.For(extension);
}

} // namespace server
