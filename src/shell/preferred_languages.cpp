/*
 * Turns a null-terminated list of locale names into language tags, keeping the first of equal
 * ones.
 */
#include "shell/preferred_languages.hpp"

#include <algorithm>
#include <string_view>

namespace lumivare::shell {

std::vector<std::string> preferred_languages(const char* const* locale_names) {
  std::vector<std::string> languages;
  for (const char* const* name = locale_names; name != nullptr && *name != nullptr; ++name) {
    std::string_view locale(*name);
    // Cutting comes before the check, so "C.UTF-8" becomes "C" and is dropped; a name without
    // either mark stays whole.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") continue;
    std::string tag(locale);
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(languages.begin(), languages.end(), tag) == languages.end()) languages.push_back(std::move(tag));
  }
  return languages;
}

}  // namespace lumivare::shell
