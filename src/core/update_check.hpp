#pragma once
// desktop_check_updates: whether a release other than the running one is
// offered on the download host. It only reports; installing is never
// possible from inside the program.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "core/app_config.hpp"
#include "core/updater.hpp"
#include "runtime/runtime.hpp"

namespace lumivare {

inline constexpr std::string_view kUpdateEndpointPath = "/desktop/releases/channels/stable/{{target}}-{{arch}}.json";
inline constexpr std::string_view kChannelHeader = "X-Lumivare-Channel";

// The update settings of this build. In a test build LUMIVARE_TEST_DOWNLOAD_HOST,
// LUMIVARE_TEST_UPDATE_PUBLIC_KEY and LUMIVARE_TEST_CA_FILE may replace them,
// so the real program can be pointed at a fake host on loopback.
struct UpdateSettings {
  // A host name, optionally with ":port"; only the host is compared.
  std::string download_host;
  std::string public_key;
  std::optional<std::filesystem::path> trusted_ca_file;
};

// The update settings of the program's configuration.
UpdateSettings update_settings(const AppConfig& config);

// The updater's own rules, from its section of the built-in context
// ("allowDowngrades", "requireSignedVersion"). A member that is missing or
// not a boolean keeps the stricter default.
struct UpdaterRules {
  bool allow_downgrades = false;
  bool require_signed_version = true;
};
UpdaterRules read_updater_rules(const nlohmann::json& updater_section);

struct UpdateEndpoint {
  std::string address;     // with the {{target}} and {{arch}} placeholders
  std::string public_key;  // untrimmed
};

// The endpoint address on the download host and the key, or nothing when
// the settings break the rules (not https, another host, user info or a
// fragment, a blank key).
std::optional<UpdateEndpoint> get_update_endpoint(const UpdateSettings& settings);

// "stable" for the environment "production" exactly, else "preview".
std::string_view update_channel(const AppConfig& config) noexcept;

// True when the versions differ in major, minor, patch, pre-release
// identifiers or build metadata (in either direction).
bool is_different_version(const SemanticVersion& running, const UpdateRelease& offered);

// True when `address` is https on the download host without user name or
// password.
bool is_download_address_allowed(std::string_view address, std::string_view download_host);

// The reply of desktop_check_updates, or update_configuration_invalid,
// update_check_failed or update_manifest_invalid.
runtime::Task<Result<nlohmann::json>> check_for_updates(AppConfig config, UpdateSettings settings,
                                                        UpdaterRules rules = {});

}  // namespace lumivare
