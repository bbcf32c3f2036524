#pragma once

// What a book's pages may do beyond their view, and how much the view's
// page process may take: the reader's gestures counted for the page's
// requests that need one (platform/UserGesture.h), downloads only after a
// click and through the desktop's save dialog, a memory ceiling for the
// page process, and the engine's sandbox where it can run.

#include <cstdint>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitMemoryPressureSettings WebKitMemoryPressureSettings;

namespace browser {

// Presses of a mouse button or a key in the view count as the reader's
// gestures.
void WatchGestures(WebKitWebView* view);

// The page process's ceiling in MiB: half the memory, at most 4 GiB.
uint64_t WebProcessMemoryLimit(uint64_t physicalBytes);
// Settings that kill the page process at that ceiling (its recovery is the
// view's); FOLIOQUAY_WEB_MEMORY_MB sets another ceiling. The caller frees
// them with webkit_memory_pressure_settings_free.
WebKitMemoryPressureSettings* NewWebProcessMemorySettings();

// Turns the engine's sandbox on when bwrap and xdg-dbus-proxy can run here;
// otherwise one warning line says why the page process runs without it.
// Must come before the context's first page process starts.
void UseSandboxWhereItWorks(WebKitWebContext* context);

// A download asks where to save it with the desktop's save dialog, one
// dialog at a time, proposing the suggested name made safe; a download that
// follows no gesture of the reader is cancelled (a warning line).
void WatchDownloads(WebKitWebContext* context);

// Whether a page's print() may go on: once per gesture of the reader.
bool PagePrintAllowed();

} // namespace browser
