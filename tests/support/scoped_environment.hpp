#pragma once
// Sets environment variables for one test and puts back what was there
// when it goes. Only between requests: libcurl reads the environment while
// a request runs.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumivare::testing {

class ScopedEnvironment {
 public:
  // Each of `cleared` is unset, then each of `values` set.
  ScopedEnvironment(const std::vector<const char*>& cleared,
                    const std::vector<std::pair<const char*, const char*>>& values) {
    for (const char* name : cleared) keep(name);
    for (const auto& [name, value] : values) keep(name);
    for (const char* name : cleared) ::unsetenv(name);                  // NOLINT(concurrency-mt-unsafe)
    for (const auto& [name, value] : values) ::setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe)
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      const auto& [name, value] = *it;
      if (value) {
        ::setenv(name, value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
      } else {
        ::unsetenv(name);  // NOLINT(concurrency-mt-unsafe)
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void keep(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    saved_.emplace_back(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
  }

  // Put back in reverse, so a name kept twice ends with its first value.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The variables libcurl and the live transcript take a proxy from.
inline const std::vector<const char*> kProxyVariables = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                                         "http_proxy",  "HTTP_PROXY",  "no_proxy",  "NO_PROXY"};

}  // namespace lumivare::testing
