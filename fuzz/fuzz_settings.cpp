// Feeds arbitrary bytes to the settings file reader of folioquay-pack,
// checking that it never fails on its own and that every value it reads
// comes back unchanged through the escaping that folioquay-inspect extract
// writes.
#include "tools/Settings.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const tools::SettingsText text = tools::ParseSettingsText(input);
    for (const tools::SettingsEntry& e : text.Entries) {
        if (e.Line <= 0 || e.Key.empty())
            std::abort();
        if (e.Value.find('\0') != std::string::npos || e.Value.find('\n') != std::string::npos)
            continue;
        const tools::SettingsText again =
            tools::ParseSettingsText("[Book]\nKey=" + tools::EscapeValue(e.Value) + "\n");
        if (again.Entries.size() != 1 || again.Entries[0].Value != e.Value)
            std::abort();
    }
    tools::BookSettings settings = tools::DefaultSettings();
    std::vector<std::string> errors;
    tools::ApplySettings(text, "fuzz.ini", "/nonexistent-folder", settings, errors);
    if (!text.Errors.empty() && errors.empty())
        std::abort();
    return 0;
}
