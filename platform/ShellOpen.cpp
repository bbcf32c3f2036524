#include "platform/ShellOpen.h"

#include "platform/UserGesture.h"

#include <algorithm>
#include <array>
#include <gio/gio.h>

namespace platform {

namespace {

bool IsAsciiSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (g_ascii_tolower(text[i]) != prefix[i])
            return false;
    }
    return true;
}

// A mail address goes on with what a mail program fills in from it: the
// address and the subject, body, cc and bcc fields. Anything else a mail
// program might act on (attach=, a local file) is dropped.
std::string KeepMailFields(std::string_view mailto) {
    static constexpr std::array<std::string_view, 4> kKept = {"subject", "body", "cc", "bcc"};
    const size_t query = mailto.find('?');
    std::string kept(mailto.substr(0, std::min(query, mailto.find('#'))));
    if (query == std::string_view::npos)
        return kept;
    std::string_view rest = mailto.substr(query + 1);
    rest = rest.substr(0, rest.find('#'));
    char separator = '?';
    while (!rest.empty()) {
        const size_t end = rest.find('&');
        const std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // The name as a mail program reads it: escapes decoded, any case.
        g_autofree gchar* decoded = g_uri_unescape_segment(
            field.data(), field.data() + field.substr(0, field.find('=')).size(), nullptr);
        std::string name = decoded != nullptr ? decoded : "";
        for (char& c : name)
            c = g_ascii_tolower(c);
        if (std::find(kKept.begin(), kKept.end(), name) == kKept.end())
            continue;
        kept += separator;
        kept += field;
        separator = '&';
    }
    return kept;
}

} // namespace

std::optional<std::string> ShellOpenTarget(std::string_view text) {
    while (!text.empty() && IsAsciiSpace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && IsAsciiSpace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);

    // A line break or other control byte inside an address is never part of
    // it, and invalid UTF-8 cannot be handed on as a URI.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return std::nullopt;
    }
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::nullopt;

    std::string target;
    static constexpr std::array<std::string_view, 4> kSchemes = {"http://", "https://", "ftp://", "mailto:"};
    for (std::string_view scheme : kSchemes) {
        if (StartsWithIgnoreCase(text, scheme) && text.size() > scheme.size()) {
            target.assign(text);
            break;
        }
    }
    if (target.empty() && StartsWithIgnoreCase(text, "www.") && text.size() > 4)
        target = "http://" + std::string(text);
    if (target.empty())
        return std::nullopt;
    if (StartsWithIgnoreCase(target, "mailto:")) {
        target = KeepMailFields(target);
        if (target.size() == 7)
            return std::nullopt;
    }

    // A space is the one character a typed address may hold that a URI may
    // not; the handler would otherwise take only the part before it.
    std::string uri;
    uri.reserve(target.size());
    for (char c : target) {
        if (c == ' ')
            uri += "%20";
        else
            uri += c;
    }
    return uri;
}

bool ShellOpenForPage(std::string_view text) {
    using Clock = TUserGestures::Clock;
    static std::optional<Clock::time_point> last;
    const Clock::time_point now = Clock::now();
    if (!ShellOpenTarget(text) || (last && now - *last < std::chrono::seconds(1)) ||
        !UserGestures().Take(TUserGestures::Opener, now))
        return false;
    last = now;
    return ShellOpen(text);
}

bool ShellOpen(std::string_view text) {
    std::optional<std::string> target = ShellOpenTarget(text);
    if (!target)
        return false;
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(target->c_str(), nullptr, &error);
    if (!ok)
        g_warning("cannot open %s: %s", target->c_str(),
                  error != nullptr ? error->message : "the desktop has no handler");
    g_clear_error(&error);
    return ok != FALSE;
}

} // namespace platform
