#include "core/app_config.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "core/build_settings.hpp"

namespace lumivare {
namespace {

TEST(AppConfigTest, ConstantsAndBuildSettings) {
  const AppConfig config = build_app_config();
  EXPECT_EQ(config.product, "Lumivare");
  EXPECT_EQ(config.version, "1.0.0");
  EXPECT_EQ(config.platform, "linux");
  EXPECT_EQ(config.environment, "production");
  EXPECT_EQ(config.apiBaseUrl, build_settings::kApiOrigin);
  EXPECT_EQ(config.webBaseUrl, build_settings::kWebOrigin);
  EXPECT_TRUE(config.apiBaseUrl.starts_with("https://"));
  EXPECT_TRUE(is_lower_hex(config.buildSha, 40));
  EXPECT_EQ(config.downloadHost, build_settings::kDownloadHost);
  EXPECT_EQ(config.updatePublicKey, build_settings::kUpdatePublicKey);
  EXPECT_EQ(config.trustedCaFile, std::nullopt);
}

}  // namespace
}  // namespace lumivare
