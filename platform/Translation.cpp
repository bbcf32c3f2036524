/*
 * Picks the folder of message catalogues, binds the gettext domain to it and looks texts up there.
 * InitTranslations must run before Tr can translate: until setlocale is called the process is in
 * the "C" locale.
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
        // A program at /opt/x/bin/reader looks in /opt/x/share/locale.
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
    // Translations come out as UTF-8 whatever the locale's own character set.
    bind_textdomain_codeset(kTextDomain, "UTF-8");
}

const char* Tr(const char* msgid) {
    return dgettext(kTextDomain, msgid);
}

} // namespace platform
