#pragma once

// The view's context menu as the reader shows it: the view's own items plus
// the reader's "View Source" and "Print", described by command IDs so the
// menu policy can trim it, and trimmed in place afterwards. Only the web
// view host uses this; its types are the engine's.

#include "browser/MenuPolicy.h"

#include <functional>
#include <string>
#include <vector>

typedef struct _WebKitContextMenu WebKitContextMenu;
typedef struct _WebKitWebView WebKitWebView;

namespace browser {

// Appends the reader's items to the menu. "View Source" opens the page's
// source in a read-only window; "Print" runs print (the reader's command).
// Neither runs once the view is gone.
void AddReaderItems(WebKitContextMenu* menu, WebKitWebView* view, std::function<void()> print);

// The menu of a link into the book: the link is a place of the book, not an
// address of the reader's server, which answers only while the window is
// active. No new window and no download are offered for it, and "Copy Link
// Location" copies the place (a path with its fragment,
// "/library/json.html#json.dumps"); the copy counts as the view's own for
// the book's restrictions.
void ShowBookPlace(WebKitContextMenu* menu, const std::string& place);

// The menu's items by command ID, at their positions.
std::vector<MenuItem> DescribeMenu(WebKitContextMenu* menu);

// Removes every item whose position is not among the kept ones.
void KeepOnly(WebKitContextMenu* menu, const std::vector<MenuItem>& kept);

// Opens a read-only window with the source of the view's current document.
void ShowPageSource(WebKitWebView* view);

} // namespace browser
