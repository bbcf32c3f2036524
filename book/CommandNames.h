#pragma once

#include <cstdint>
#include <string_view>

namespace book {

// The viewer's command codes. A button's hint is its command's name; a code
// without a name has the empty text.
enum CommandCode : uint8_t {
    cmdBack = 0,
    cmdForward = 1,
    cmdStop = 2,
    cmdRefresh = 3,
    cmdHome = 4,
    cmdFind = 5,
    cmdPrint = 6,
    cmdAbout = 8,
    cmdClose = 9,
    cmdSearch = 10,
    cmdBookmarks = 11,
};

std::string_view CommandName(unsigned code);

} // namespace book
