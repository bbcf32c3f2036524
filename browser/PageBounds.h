#pragma once

// What a book's pages may do beyond their view, and how much the view's
// page process may take: the reader's gestures counted for the page's
// requests that need one (platform/UserGesture.h), downloads only after a
// click and through the desktop's save dialog, a memory ceiling for the
// page process, the engine's sandbox where it can run, and how the page
// process paints.

#include <cstdint>
#include <string>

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

// The most a book's pages may store (IndexedDB, local storage, the Cache
// API, service workers) on a volume of volumeBytes: the smaller of 1 GiB
// and a tenth of the volume.
uint64_t WebsiteStorageLimit(uint64_t volumeBytes);
// The ceiling for the pages' storage in folder, in bytes: WebsiteStorageLimit
// of its volume, or FOLIOQUAY_STORAGE_MB; 0 when the volume cannot be
// measured.
uint64_t WebsiteStorageCeiling(const std::string& folder);
// The bytes that the files under folder take on disk.
uint64_t BytesOnDisk(const std::string& folder);
// The share of the volume that holds folder that the data manager's
// "origin-storage-ratio" and "total-storage-ratio" are given, so that the
// pages get QuotaExceededError at that ceiling; FOLIOQUAY_STORAGE_MB sets
// another ceiling. 0 when the volume cannot be measured (the engine's own
// ceilings then hold).
double WebsiteStorageRatio(const std::string& folder);

// Turns the engine's sandbox on when bwrap and xdg-dbus-proxy can run here;
// otherwise one warning line says why the page process runs without it.
// Must come before the context's first page process starts.
void UseSandboxWhereItWorks(WebKitWebContext* context);

// Whether the page process paints its tiles on the processor: where there is
// no GPU (no DRM render node) or LIBGL_ALWAYS_SOFTWARE asks for software
// OpenGL. There the engine's GPU painting runs on a software rasteriser of
// OpenGL and costs about twice the time and the processor that painting on
// the processor does; layers are composited either way, so 3D transforms
// and WebGL still work.
bool PaintTilesOnProcessor(const char* softwareGl, bool renderNode);
// Sets the engine's switch for that in the environment the page processes
// inherit, unless the user has set it. Call it first thing in main: it
// changes the environment, which is safe only before other threads run.
void ChooseTilePainting();

// A download asks where to save it with the desktop's save dialog, one
// dialog at a time, proposing the suggested name made safe; a download that
// follows no gesture of the reader is cancelled (a warning line).
void WatchDownloads(WebKitWebContext* context);

// Whether a page's print() may go on: once per gesture of the reader.
bool PagePrintAllowed();

} // namespace browser
