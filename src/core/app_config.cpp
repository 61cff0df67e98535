#include "core/app_config.hpp"

#include <cstdlib>

#include "base/environment.hpp"
#include "core/build_settings.hpp"

namespace lumivare {

std::string build_setting(const char* built_in, [[maybe_unused]] const char* override_variable) {
#ifdef LUMIVARE_TEST_BUILD
  if (const auto value = environment_value(override_variable)) return std::string(*value);
#endif
  return built_in;
}

AppConfig build_app_config() {
  return AppConfig{
      .product = "Lumivare",
      .version = "1.0.0",
      .platform = "linux",
      .environment = "production",
      .apiBaseUrl = build_setting(build_settings::kApiOrigin, "LUMIVARE_TEST_API_ORIGIN"),
      .webBaseUrl = build_setting(build_settings::kWebOrigin, "LUMIVARE_TEST_WEB_ORIGIN"),
      .buildSha = build_settings::kBuildSha,
  };
}

}  // namespace lumivare
