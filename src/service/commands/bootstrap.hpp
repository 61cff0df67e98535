#pragma once
// desktop_bootstrap: everything the web interface needs for its first
// screen. The first call of a run also brings back the session of the
// previous run: the keyring is read once (until a read succeeds) and the
// restored session is renewed once; a failure there becomes the reply's
// warning, never the command's error.

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "runtime/runtime.hpp"
#include "service/keyring.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::service {

// The service path that answers which sign-in methods the desktop may offer.
inline constexpr std::string_view kCapabilitiesApiPath = "/api/auth/desktop/capabilities";

// The sign-in configuration the web interface falls back to when the
// service's capabilities cannot be had (any failure, or a status other than
// 2xx).
nlohmann::json fallback_auth_capabilities();

// The bootstrap reply (members sorted): apiBaseUrl, buildSha, capabilities,
// platform, preferences, product, session, version, warning, webBaseUrl.
// Fails only with native_state_unavailable (preferences unreadable). The
// keyring is read, and a renewed session stored, with session_lock held
// alone, which every account change waits for; each keyring call waits at
// most `keyring`, and one that did not answer in time is the warning.
runtime::Task<Result<nlohmann::json>> desktop_bootstrap(AppState& state, KeyringLimits keyring = {});

}  // namespace lumivare::service
