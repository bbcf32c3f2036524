#pragma once

// The reader's private runtime folder: files that belong to this run alone
// (the book's fonts and the font configuration that names them, the web
// engine's bus sockets when the session has no runtime folder of its own).
// It is made once, first thing in main, mode 0700:
//   $XDG_RUNTIME_DIR/folioquay/run-XXXXXX
// or, when XDG_RUNTIME_DIR is unset or no folder we can write,
//   <cache>/Tessan/Folioquay/runtime/run-XXXXXX,
// and then XDG_RUNTIME_DIR names the folder itself, so that nothing of the
// session's falls back to the cache folder where it would stay.
//
// It goes when the reader ends, however it ends: main removes it on the
// way out, a small watcher process forked at its making removes it when the
// reader is killed, the session's end removes $XDG_RUNTIME_DIR, and the next
// reader's start removes the folders whose reader is gone (each holds a lock
// on its "lock" file while its reader runs).

#include <string>

namespace platform {

// Makes the folder and starts its watcher. Call it before any other thread
// runs (it forks and may set XDG_RUNTIME_DIR); once per process. Leftovers of
// ended readers next to it are removed first. A folder that cannot be made
// is one warning; PrivateRuntimeFolder() then names where it would have
// been, so what is written into it fails with the system's reason.
void MakePrivateRuntimeFolder();

// The folder MakePrivateRuntimeFolder made (empty before it ran).
const std::string& PrivateRuntimeFolder();

// Removes the folder and everything in it now, and lets its watcher go.
// Main's last step; safe to call more than once.
void RemovePrivateRuntimeFolder() noexcept;

// Removes the run-* folders in parent whose reader holds no lock on them
// (nor is still making them); returns how many. Links are removed, never
// followed.
size_t RemoveEndedRuntimeFolders(const std::string& parent);

} // namespace platform
