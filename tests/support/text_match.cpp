/*
 * Compiles the pattern anew on each call; a malformed one throws std::regex_error.
 */
#include "support/text_match.hpp"

#include <regex>

namespace lumivare::testing {

bool matches_fully(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

std::vector<std::string> search_groups(const std::string& text, const std::string& pattern) {
  std::smatch match;
  std::regex_search(text, match, std::regex(pattern));
  std::vector<std::string> groups;
  // A group that took no part gives an empty string, so later groups keep their index.
  for (const auto& group : match) groups.push_back(group.str());
  return groups;
}

}  // namespace lumivare::testing
