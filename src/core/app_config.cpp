/*
 * Fills the configuration from the build settings and fixed values. It names no certificate file,
 * so connections keep to the system's certificates unless start-up sets one.
 */
#include "core/app_config.hpp"

#include "core/build_settings.hpp"

namespace lumivare {

AppConfig build_app_config() {
  return AppConfig{
      .product = "Lumivare",
      .version = "1.0.0",
      .platform = "linux",
      .environment = "production",
      .apiBaseUrl = build_settings::kApiOrigin,
      .webBaseUrl = build_settings::kWebOrigin,
      .buildSha = build_settings::kBuildSha,
      .downloadHost = build_settings::kDownloadHost,
      .updatePublicKey = build_settings::kUpdatePublicKey,
      .trustedCaFile = std::nullopt,
  };
}

}  // namespace lumivare
