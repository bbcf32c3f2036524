#pragma once

// The fonts a book carries, installed for as long as its window is shown,
// for the reader's own processes alone. Each font is checked, then written
// into the fonts folder of the reader's private runtime folder
// (platform/RuntimeFolder.h) and added to this process's fontconfig as an
// application font. The web view's page processes find that folder through
// a font configuration of the reader's own, named by FONTCONFIG_FILE in
// their environment; it includes the user's usual configuration, and its
// cache folder lies in the private folder too. No other program's
// fontconfig reads that configuration, so no other program sees the fonts,
// and they go with the private folder however the reader ends.

#include "book/Book.h"

#include <cstddef>
#include <string>
#include <vector>

namespace browser {

// $XDG_DATA_HOME/fonts, or ~/.local/share/fonts when XDG_DATA_HOME is unset
// or not absolute: the folder fontconfig reads the user's fonts from, where
// earlier versions of the reader wrote the book's fonts.
std::string UserFontFolder();

// <private folder>/fonts: where the book's fonts are written.
std::string BookFontFolder();
// What the page processes' sandbox must be able to read: the fonts folder,
// the configuration's (<private folder>/fontconfig), and the user's own
// FONTCONFIG_FILE when one was set.
std::vector<std::string> BookFontSandboxPaths();
// Makes both folders and writes the configuration, then names it in
// FONTCONFIG_FILE for this process and the ones it starts (the user's own
// FONTCONFIG_FILE, when set, is what it includes). Call it in main after
// the private folder is made and before any other thread runs, and before
// fontconfig's first use. Without a private folder it does nothing.
void UseBookFontConfiguration();

// The file of the book's font at index (0-based): the folder, then "__",
// the MD5 digest of the book's GUID, "_", the index and ".TTF". A file already
// there under that name is overwritten.
std::string FontFileName(const std::string& folder, const std::string& bookGuid, size_t index);

// Removes the font files ("__<MD5>_<i>.TTF") in the folder whose book
// holds no lock on them ("__<MD5>.lock", shared by the copies of a book
// that show them): those that earlier versions of the reader, killed
// before their window hid, left in the user's font folder. Returns how many
// were removed.
size_t RemoveOrphanFonts(const std::string& folder);

// First removes what earlier versions left in the user's font folder
// (RemoveOrphanFonts). Then checks each font of the book, in order, and
// writes those that are fonts into the folder (made when missing, mode
// 0700), each made known to fontconfig. A file that cannot be written
// throws std::runtime_error with the message
// "Cannot create file "<name>". <reason>" and the fonts after it are not
// processed. Bytes that are no font are left out with a warning, and never
// written.
void InstallBookFonts(const book::TBookSettings& book);
void InstallBookFonts(const book::TBookSettings& book, const std::string& folder);

// Deletes the book's font files that exist and makes fontconfig forget
// them. Nothing else in the folder is touched. Never fails.
void RemoveBookFonts(const book::TBookSettings& book) noexcept;
void RemoveBookFonts(const book::TBookSettings& book, const std::string& folder) noexcept;

} // namespace browser
