/*
 * Builds the HTML page shown for a file that did not load as a book. The file's name, the reason
 * and the translated texts replace markers in a built-in template, each mended to valid UTF-8 and
 * then escaped on insertion.
 */
#include "viewer/InvalidBookPage.h"

#include "platform/HtmlText.h"
#include "platform/Translation.h"
#include "resources/Resources.h"

#include <glib.h>

namespace viewer {

namespace {

std::string ValidUtf8(std::string_view text) {
    // The size is passed because a view need not end in a zero byte; the return copies the buffer
    // before g_autofree releases it.
    g_autofree gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    return valid;
}

} // namespace

std::string FillInvalidBookPage(std::string_view pageTemplate, std::string_view heading,
                                std::string_view file, std::string_view reason, std::string_view hint) {
    const struct {
        std::string_view Marker, Text;
    } fields[] = {{"@HEADING@", heading}, {"@FILE@", file}, {"@REASON@", reason}, {"@HINT@", hint}};
    // One pass over the template, so a marker inside a filled-in text is
    // never replaced again.
    std::string page;
    size_t at = 0;
    while (at < pageTemplate.size()) {
        bool replaced = false;
        if (pageTemplate[at] == '@') {
            for (const auto& f : fields) {
                // Near the template's end substr comes out shorter, so a cut-off "@FIL" matches
                // nothing and is copied as it stands, like any lone "@".
                if (pageTemplate.substr(at, f.Marker.size()) == f.Marker) {
                    page += platform::HtmlText(ValidUtf8(f.Text));
                    at += f.Marker.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            page += pageTemplate[at++];
    }
    return page;
}

std::string InvalidBookPage(const std::string& path, const std::string& loadError) {
    // The file's name as the file system holds it, shown in UTF-8.
    g_autofree gchar* shown = g_filename_display_name(path.c_str());
    // The reason may be a temporary string; it lives until the call has built its page.
    return FillInvalidBookPage(
        resources::Text("invalid.html"), platform::Tr("This file cannot be opened as a book."), shown,
        loadError.empty() ? std::string(platform::Tr("The file holds no book.")) : loadError,
        platform::Tr("The file may be damaged, cut short, or not a book at all. Ask the book's author "
                     "for a new copy."));
}

} // namespace viewer
