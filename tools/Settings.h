#pragma once

// A book's settings file: a key file with one [Book] group whose keys are
// the container's field names (book/Fields.h), read with the line of every
// key so that each mistake is reported where it stands.

#include "tools/pack/Pack.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct SettingsEntry {
    std::string Key;
    std::string Value; // escapes (\s \n \t \r \\) undone
    int Line = 0;
};

struct SettingsText {
    std::vector<SettingsEntry> Entries; // the [Book] group's, in file order
    // "LINE: message" for every line that is not a key file's, and for keys
    // outside [Book]; line 0 speaks of the whole file.
    std::vector<std::pair<int, std::string>> Errors;
};

// Parses the text of a settings file. Never throws.
SettingsText ParseSettingsText(std::string_view text);

// The settings of one book as the author wrote them, before the code page is
// chosen: texts are UTF-8.
struct BookSettings {
    pack::BookSpec Book;
    std::string StartPage;
    int StartPageLine = 0;
    std::optional<int> CodePage; // CodePage=NNNN
    // The line of each text setting, so a text the code page cannot hold is
    // reported there.
    std::vector<std::pair<std::string, int>> TextLines;
    // The line of every key the settings file sets.
    std::vector<std::pair<std::string, int>> KeyLines;
};

// The settings a book gets for every key its settings leave out: a sizeable
// 1000 x 720 window with the usual toolbar, reopening at the last page.
BookSettings DefaultSettings();

// Applies a settings file over settings. base is the folder that file names
// are relative to. Every mistake goes to errors as "FILE:LINE: message".
void ApplySettings(const SettingsText& text, const std::string& fileName, const std::filesystem::path& base,
                   BookSettings& settings, std::vector<std::string>& errors);

// The nearest of the names to a misspelt one (letter case ignored), when one
// is near enough to be meant; empty otherwise.
std::string NearestName(std::string_view word, const std::vector<std::string>& names);

// Writes a value the way ApplySettings reads it back: escapes for
// whitespace and backslashes.
std::string EscapeValue(std::string_view value);

// One key of a settings file as folioquay-pack --help-settings and the
// folioquay-book(5) manual page show it. Made from the field table, the
// packer's defaults and the settings reader's own ranges and names, so it
// cannot say other than the packer does.
struct SettingHelp {
    std::string Key;
    std::string Type;    // "text", "flag", "number", ...
    std::string Default; // as a settings file would write it; empty: none
    std::string Allowed; // values or range; empty: any of the type
    std::string Example; // a line of a settings file, for the composite ones
    std::string When;    // when the book stores it: "when InterfaceKind is 1 (skinned)"
    std::string Meaning;
};

// Every key a settings file may hold, in the order the book stores them,
// then StartPage and CodePage.
std::vector<SettingHelp> SettingsHelp();

// The same as text for a terminal (--help-settings) and as the manual page.
std::string SettingsHelpText();
std::string SettingsManualPage(std::string_view version);

} // namespace tools
