/*
 * Checks that a null-terminated array of locale names becomes language tags in the same order,
 * with encoding and modifier cut off, underscores turned into hyphens, repeats dropped, and C and
 * POSIX left out.
 */
#include "shell/preferred_languages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivare::shell {
namespace {

struct LanguagesCase {
  std::vector<const char*> names;
  std::vector<std::string> expected;
};

TEST(PreferredLanguages, FollowsTheLocaleNamesInOrder) {
  const std::vector<LanguagesCase> cases = {
      {{"fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr", "de_DE", "de", "C"}, {"fr-FR", "fr", "de-DE", "de"}},
      {{"ar_SA.UTF-8@latin", "ar_SA", "ar", "C.UTF-8", "POSIX"}, {"ar-SA", "ar"}},
      {{"C"}, {}},
      {{}, {}},
  };
  for (const LanguagesCase& test : cases) {
    std::vector<const char*> names = test.names;
    // The array ends at a null pointer, so the empty case still passes a real array.
    names.push_back(nullptr);
    EXPECT_EQ(preferred_languages(names.data()), test.expected) << (test.names.empty() ? "none" : test.names.front());
  }
  EXPECT_TRUE(preferred_languages(nullptr).empty());
}

}  // namespace
}  // namespace lumivare::shell
