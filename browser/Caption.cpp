#include "browser/Caption.h"

#include "platform/Caption.h"
#include "platform/CodePage.h"

namespace browser {

std::string BrowserCaption(std::string_view bookTitle, std::string_view pageTitle) {
    std::string caption = bookTitle.empty() ? std::string("Untitled") : platform::AnsiToUtf8(bookTitle);
    // The view reports an empty title for a page without one; the address
    // it reports elsewhere would hold "http://".
    if (pageTitle.empty() || pageTitle.find("http://") != std::string_view::npos ||
        pageTitle == "about:blank")
        return platform::ClippedCaption(caption);
    caption += " - ";
    caption += pageTitle;
    return platform::ClippedCaption(caption);
}

} // namespace browser
