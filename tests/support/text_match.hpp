#pragma once
// Regular-expression checks for the tests, compiled once in the support
// library: std::regex's compiler and matcher are among the largest
// templates a test unit can instantiate.

#include <string>
#include <vector>

namespace lumivare::testing {

// Whether the whole of `text` matches the ECMAScript `pattern`.
bool matches_fully(const std::string& text, const std::string& pattern);

// The first match of `pattern` in `text` and its groups, the whole match
// first; empty when nothing matches.
std::vector<std::string> search_groups(const std::string& text, const std::string& pattern);

}  // namespace lumivare::testing
