#pragma once

// The reader's own texts in the desktop's language, through gettext under
// the domain "folioquay". The book's texts never pass through here: they
// are the author's and stay as written.

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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
// The form of the text for the number n, in the reader's language (English:
// singular for 1, else plural). Also a keyword that xgettext collects.
__attribute__((format_arg(1))) __attribute__((format_arg(2))) const char*
TrN(const char* singular, const char* plural, unsigned long n);

// A translated text with its blanks filled: each %s takes the next
// argument, %1$s, %2$s... the one named (a language may order them its
// own way), %% is a percent sign. Arguments are texts or numbers.
std::string FormatText(std::string_view format, const std::vector<std::string>& arguments);

inline std::string ArgumentText(std::string_view text) {
    return std::string(text);
}
inline std::string ArgumentText(const char* text) {
    return text;
}
template <class N>
requires std::is_arithmetic_v<N> std::string ArgumentText(N number) {
    return std::to_string(number);
}

template <class... A> std::string Format(std::string_view format, const A&... arguments) {
    return FormatText(format, {ArgumentText(arguments)...});
}

} // namespace platform
