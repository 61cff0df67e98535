#pragma once
// The build constants, fixed when the shared state is built and never
// changed afterwards.

#include <string>

namespace lumivare {

struct AppConfig {
  std::string product;
  std::string version;
  std::string platform;
  std::string environment;
  std::string apiBaseUrl;
  std::string webBaseUrl;
  std::string buildSha;
};

// The constants of this build. In a test build the two origins may be
// overridden through LUMIVARE_TEST_API_ORIGIN and LUMIVARE_TEST_WEB_ORIGIN so
// that the real program can be pointed at a fake service on loopback; a
// release build ignores the environment.
AppConfig build_app_config();

// A built-in setting; a test build lets a non-empty environment variable
// override it.
std::string build_setting(const char* built_in, const char* override_variable);

}  // namespace lumivare
