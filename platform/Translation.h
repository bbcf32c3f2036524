#pragma once

// The reader's own texts in the desktop's language, through gettext under
// the domain "folioquay". The book's texts never pass through here: they
// are the author's and stay as written.

namespace platform {

inline constexpr const char* kTextDomain = "folioquay";

// Takes the locale from the environment and binds the domain to the
// catalogues: those next to the program (../share/locale from its folder,
// as both an installed copy and the build tree have them), else those of
// the prefix the program was built for.
void InitTranslations();

// The text in the reader's language, or msgid itself when there is no
// translation. Also the keyword that xgettext collects.
__attribute__((format_arg(1))) const char* Tr(const char* msgid);

} // namespace platform
