/*
 * Finds the gettext catalogues, looks texts up in them and fills the blanks in the results.
 * InitTranslations has to run before the first lookup: until then the process is in the C locale,
 * where gettext hands back the untranslated text. FormatText uses no locale state.
 */
#include "platform/Translation.h"

#include <clocale>
#include <filesystem>
#include <libintl.h>
#include <string>
#include <system_error>

#ifndef FOLIOQUAY_LOCALEDIR
#define FOLIOQUAY_LOCALEDIR "/usr/local/share/locale"
#endif

namespace platform {

namespace {

std::string CatalogueFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // For /opt/fq/bin/reader this is /opt/fq/share/locale: the first parent_path drops the
        // program's name, the second its folder.
        const fs::path nearby = self.parent_path().parent_path() / "share" / "locale";
        if (fs::is_directory(nearby, ec))
            return nearby.string();
    }
    return FOLIOQUAY_LOCALEDIR;
}

} // namespace

void InitTranslations() {
    std::setlocale(LC_ALL, "");
    const std::string folder = CatalogueFolder();
    bindtextdomain(kTextDomain, folder.c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
}

const char* Tr(const char* msgid) {
    return dgettext(kTextDomain, msgid);
}

const char* TrN(const char* singular, const char* plural, unsigned long n) {
    return dngettext(kTextDomain, singular, plural, n);
}

std::string FormatText(std::string_view format, const std::vector<std::string>& arguments) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t at = i + 1;
        size_t index = next;
        // %N$s names its argument.
        size_t digits = at;
        while (digits < format.size() && format[digits] >= '0' && format[digits] <= '9')
            ++digits;
        if (digits > at && digits + 1 < format.size() && format[digits] == '$' && format[digits + 1] == 's') {
            // Numbers count from 1, and next stays put: "%2$s %s" with a and b gives "b a". %0$s
            // wraps to the largest size_t and, like any index past the arguments, adds nothing.
            index = static_cast<size_t>(std::stoul(std::string(format.substr(at, digits - at)))) - 1;
            at = digits + 1;
        } else if (format[at] != 's') {
            // Only the percent sign is copied; the loop then takes the following characters as
            // usual, so "%d" stays "%d".
            out += '%';
            continue;
        } else {
            ++next;
        }
        if (index < arguments.size())
            out += arguments[index];
        i = at;
    }
    return out;
}

} // namespace platform
