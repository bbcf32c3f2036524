/*
 * Decides which context menu items remain under a book's restrictions. CommandIdOfStockAction
 * gives a stock action its command number, RemovedCommandIds gathers the numbers to remove from
 * the tables below, and TrimMenu drops the items that carry one of them. The functions hold no
 * state and touch no view, so the caller applies the result to the real menu.
 */
#include "browser/MenuPolicy.h"

#include <algorithm>
#include <iterator>
#include <webkit2/webkit2.h>

namespace browser {

namespace {

// The numbers without a name here are removed just the same; the view has
// nothing under most of them.
constexpr uint32_t kAlways[] = {MenuProperties};
constexpr uint32_t kViewSource[] = {MenuViewSource};
// DisableCopy covers more than copying: cutting, pasting, selecting all, saving, downloading and
// opening in a new window go with it.
constexpr uint32_t kCopy[] = {2237,
                              MenuCopyLinkAddress,
                              2265,
                              2291,
                              MenuCopy,
                              MenuCut,
                              MenuPasteInsert,
                              2238,
                              MenuPastePlainText,
                              MenuPaste,
                              MenuSelectAll,
                              2263,
                              MenuDownloadLinked,
                              MenuSaveImage,
                              70,
                              71,
                              2002,
                              MenuAddBookmark,
                              2264,
                              MenuCreateShortcut,
                              2290,
                              MenuSetAsBackground,
                              MenuOpenInNewWindow};
constexpr uint32_t kPrint[] = {MenuPrintLinked, 2277, MenuPrintPreview, MenuPrint};

} // namespace

// The table kAlways does not count here: with no flag set the answer is false, although TrimMenu
// would still drop MenuProperties and the separators.
bool MenuNeedsTrimming(const MenuRestrictions& r) {
    return r.DisableCopy || r.DisableViewSource || r.DisablePrint;
}

// The order is fixed by the code: with DisableViewSource and DisablePrint set the list is 28,
// 2139, 2273, 2277, 2003, 27.
std::vector<uint32_t> RemovedCommandIds(const MenuRestrictions& r) {
    std::vector<uint32_t> ids(std::begin(kAlways), std::end(kAlways));
    if (r.DisableViewSource)
        ids.insert(ids.end(), std::begin(kViewSource), std::end(kViewSource));
    if (r.DisableCopy)
        ids.insert(ids.end(), std::begin(kCopy), std::end(kCopy));
    if (r.DisablePrint)
        ids.insert(ids.end(), std::begin(kPrint), std::end(kPrint));
    return ids;
}

std::vector<MenuItem> TrimMenu(const std::vector<MenuItem>& items, const MenuRestrictions& r) {
    const std::vector<uint32_t> removed = RemovedCommandIds(r);
    std::vector<MenuItem> kept;
    for (const MenuItem& item : items) {
        // Separators have to be dropped before the number is looked at: theirs is MenuNone by
        // default, which the next test keeps.
        if (item.Separator)
            continue;
        if (item.CommandId != MenuNone &&
            std::find(removed.begin(), removed.end(), item.CommandId) != removed.end())
            continue;
        // The copy keeps its Position, so after a separator at 1 is dropped, the items from 0 and
        // 2 still say 0 and 2.
        kept.push_back(item);
    }
    return kept;
}

// The parameter is a plain int, which spares the header a WebKit include.
uint32_t CommandIdOfStockAction(int action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        return MenuCopy;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        return MenuCut;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        return MenuPaste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        return MenuPastePlainText;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        return MenuSelectAll;
    // Every "open in a new window" leaves the book's restrictions behind.
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        return MenuOpenInNewWindow;
    // Copying an address is copying a shortcut.
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
        return MenuCopyLinkAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        return MenuDownloadLinked;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        return MenuSaveImage;
    // Actions such as Back and Reload end here, and TrimMenu keeps them under every restriction.
    default:
        return MenuNone;
    }
}

} // namespace browser
