#include "base/environment.hpp"

#include <cstdlib>

namespace lumivare {

std::optional<std::string_view> environment_value(const char* name) noexcept {
  // getenv is unsafe only beside setenv or putenv, which only start-up
  // calls, before any other thread exists.
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string_view(value);
}

}  // namespace lumivare
