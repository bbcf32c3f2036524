#pragma once

// The fonts a book carries, installed for as long as its window is shown.
// Each font is written into the user's font folder, where every program's
// fontconfig finds it, and added to this process's fontconfig as an
// application font. The folder's fontconfig cache is brought up to date at
// once, because the web view's web process reads that cache when it starts
// and the first page must already render in the book's fonts.

#include "book/Book.h"

#include <cstddef>
#include <string>

namespace browser {

// $XDG_DATA_HOME/fonts, or ~/.local/share/fonts when XDG_DATA_HOME is unset
// or not absolute: the folder fontconfig reads the user's fonts from.
std::string UserFontFolder();

// The file of the book's font at index (0-based): the folder, then "__",
// the MD5 digest of the book's GUID, "_", the index and ".TTF". Every run of
// the same book uses the same names, so a file left by a run that never hid
// its window is overwritten by the next one.
std::string FontFileName(const std::string& folder, const std::string& bookGuid, size_t index);

// Removes the font files of ours ("__<MD5>_<i>.TTF") in the folder whose
// book holds no lock on them: those that readers killed or crashed before
// their window hid left behind. Returns how many were removed.
size_t RemoveOrphanFonts(const std::string& folder);

// First removes the orphan fonts in the folder (RemoveOrphanFonts). Then
// takes the book's lock ("__<MD5>.lock" in the folder, shared between copies
// of one book), held until RemoveBookFonts, and writes every font of the
// book, in order, and makes fontconfig know it. A
// file that cannot be written throws std::runtime_error with the message
// "Cannot create file "<name>". <reason>" and the fonts after it are not
// processed. A file fontconfig cannot read as a font is skipped silently; it
// stays on disk until RemoveBookFonts.
void InstallBookFonts(const book::TBookSettings& book);

// Deletes the book's font files that exist and makes fontconfig forget them,
// and lets go of the book's lock. Another copy of the same book that still
// holds the lock keeps the files (it deletes them when it hides). Nothing
// else in the folder is touched. Never fails.
void RemoveBookFonts(const book::TBookSettings& book) noexcept;

} // namespace browser
