#pragma once
// Reading the process environment.

#include <optional>
#include <string_view>

namespace lumivare {

// The value of an environment variable when it is set and not empty. The
// program changes its own environment only at the very start, before any
// other thread exists, so this may be called from any thread afterwards;
// the view stays valid for the life of the process.
std::optional<std::string_view> environment_value(const char* name) noexcept;

}  // namespace lumivare
