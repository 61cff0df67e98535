#pragma once

#include <string>
#include <vector>

namespace lumivare::shell {

// The page's navigator.languages from the locale names GLib derives from
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG (g_get_language_names): language
// tags in the same order ("fr_FR.UTF-8" gives "fr-FR"), without encodings,
// modifiers, duplicates or the "C" and "POSIX" locales. The web engine does
// not follow these variables by itself.
std::vector<std::string> preferred_languages(const char* const* locale_names);

}  // namespace lumivare::shell
