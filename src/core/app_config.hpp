#pragma once
// The build constants, fixed when the shared state is built and never
// changed afterwards.

#include <filesystem>
#include <optional>
#include <string>

#include "core/build_settings.hpp"

namespace lumivare {

struct AppConfig {
  std::string product;
  std::string version;
  std::string platform;
  std::string environment;
  std::string apiBaseUrl;
  std::string webBaseUrl;
  std::string buildSha;
  // The host that serves the update manifests, and the key their releases
  // are signed with.
  std::string downloadHost = build_settings::kDownloadHost;
  std::string updatePublicKey = build_settings::kUpdatePublicKey;
  // Certificates trusted instead of the system's by every connection the
  // program makes (the service, its live transcript, the update host): a
  // test build's fake service only.
  std::optional<std::filesystem::path> trustedCaFile = std::nullopt;
};

// The constants of this build. Start-up may point a test build's origins,
// update host and key at a fake service on loopback afterwards; nothing
// here reads the environment.
AppConfig build_app_config();

}  // namespace lumivare
