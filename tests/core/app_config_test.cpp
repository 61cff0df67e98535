/*
 * Checks the configuration the program builds for itself: fixed product facts, origins from the
 * build settings and, in a test build, origins replaced from the environment. The variables belong
 * to the whole process and may come from outside, so each test puts them in a known state before
 * it calls build_app_config.
 */
#include "core/app_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/text.hpp"
#include "core/build_settings.hpp"

namespace lumivare {
namespace {

// These tests start no thread: the overrides are set and read on this one.
// NOLINTBEGIN(concurrency-mt-unsafe)
TEST(AppConfigTest, ConstantsAndBuildSettings) {
  ::unsetenv("LUMIVARE_TEST_API_ORIGIN");
  ::unsetenv("LUMIVARE_TEST_WEB_ORIGIN");
  const AppConfig config = build_app_config();
  EXPECT_EQ(config.product, "Lumivare");
  EXPECT_EQ(config.version, "1.0.0");
  EXPECT_EQ(config.platform, "linux");
  EXPECT_EQ(config.environment, "production");
  EXPECT_EQ(config.apiBaseUrl, build_settings::kApiOrigin);
  EXPECT_EQ(config.webBaseUrl, build_settings::kWebOrigin);
  EXPECT_TRUE(config.apiBaseUrl.starts_with("https://"));
  EXPECT_TRUE(is_lower_hex(config.buildSha, 40));
}

#ifdef LUMIVARE_TEST_BUILD
TEST(AppConfigTest, TestBuildTakesOriginOverridesFromTheEnvironment) {
  ::setenv("LUMIVARE_TEST_API_ORIGIN", "https://127.0.0.1:4443", 1);
  ::setenv("LUMIVARE_TEST_WEB_ORIGIN", "", 1);  // empty means no override
  const AppConfig config = build_app_config();
  EXPECT_EQ(config.apiBaseUrl, "https://127.0.0.1:4443");
  // The variable is set but empty, so the built-in origin stays, while the API origin is replaced:
  // each override is decided separately.
  EXPECT_EQ(config.webBaseUrl, build_settings::kWebOrigin);
  ::unsetenv("LUMIVARE_TEST_API_ORIGIN");
  ::unsetenv("LUMIVARE_TEST_WEB_ORIGIN");
}
#endif
// NOLINTEND(concurrency-mt-unsafe)

}  // namespace
}  // namespace lumivare
