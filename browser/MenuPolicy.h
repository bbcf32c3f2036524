#pragma once

// The reader's context menu: which of the view's items a book's restrictions
// take away. Items are named by the browser's command IDs (the numbers the
// restrictions were defined with); the view's own actions map onto them, and
// an item without a counterpart has ID 0, which no restriction names.

#include <cstdint>
#include <vector>

namespace browser {

// The items' numbers, named after what each item does; the view's menu has
// no counterpart for some of them (bookmarks, shortcuts, properties).
enum MenuItemId : uint32_t {
    MenuNone = 0,
    MenuCopy = 15,
    MenuCut = 16,
    MenuPaste = 26,
    MenuPrint = 27,
    MenuProperties = 28,
    MenuSelectAll = 31,
    MenuPrintPreview = 2003,
    MenuPastePlainText = 2006,
    MenuPasteInsert = 2120,
    MenuOpenInNewWindow = 2137,
    MenuViewSource = 2139,
    MenuAddBookmark = 2261,
    MenuCopyLinkAddress = 2262,
    MenuCreateShortcut = 2266,
    MenuDownloadLinked = 2268,
    MenuSaveImage = 2270,
    MenuPrintLinked = 2273,
    MenuSetAsBackground = 2278,
};

struct MenuRestrictions {
    bool DisableCopy = false;
    bool DisableViewSource = false;
    bool DisablePrint = false;
};

// Whether the view's own menu must be trimmed at all.
bool MenuNeedsTrimming(const MenuRestrictions& r);

// The command IDs the restrictions remove, in the order they are removed.
std::vector<uint32_t> RemovedCommandIds(const MenuRestrictions& r);

struct MenuItem {
    uint32_t CommandId = MenuNone;
    bool Separator = false;
    // Where the item stood in the view's menu, so the view can find it again.
    int Position = 0;

    bool operator==(const MenuItem&) const = default;
};

// The menu that remains: every item whose ID the restrictions name is gone
// (an ID the menu does not hold is simply not found), and so is every
// separator. Items keep their order.
std::vector<MenuItem> TrimMenu(const std::vector<MenuItem>& items, const MenuRestrictions& r);

// The view's items that the reader adds to its menu, so that the
// restrictions have them to remove: "View Source" and "Print".
inline constexpr const char* kViewSourceLabel = "View Source";
inline constexpr const char* kPrintLabel = "Print";

// The command ID of one of the view's stock menu actions (its action
// number), or MenuNone when it has no counterpart.
uint32_t CommandIdOfStockAction(int action);

} // namespace browser
