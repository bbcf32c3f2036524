// Feeds arbitrary bytes to the link check's readers of HTML pages and style
// sheets, and every reference they find to the resolution of a reference
// against its page, checking what the page server's lookup relies on.
#include "tools/LinkCheck.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    static const platform::CodePage latin(1252);
    for (const char* page : {"/dir/page.html", "/style/main.css"}) {
        for (const std::string& reference : tools::PageReferences(page, input, latin)) {
            if (reference.empty())
                std::abort();
            const std::string target = tools::ReferenceTarget(page, reference);
            // A target stays inside the book (no ".." left in its path; the
            // query is the page's own) and is one the web view could send.
            const std::string path = target.substr(0, target.find('?'));
            if (!target.empty() && (target[0] != '/' || target.find_first_of(" #\n") != std::string::npos ||
                                    path.find("/../") != std::string::npos ||
                                    (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0)))
                std::abort();
        }
    }
    return 0;
}
