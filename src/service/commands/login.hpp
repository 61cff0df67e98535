#pragma once
// Password sign-in (auth_login) and what every sign-in road shares:
// the code challenge, the device description sent with each sign-in, the
// copy of the device id and the desktop:session event.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "base/crypto.hpp"
#include "base/json_record.hpp"
#include "core/app_config.hpp"
#include "core/command_handles.hpp"
#include "runtime/runtime.hpp"
#include "service/commands/sign_in_timings.hpp"
#include "service/session_slot.hpp"

namespace lumivare::service {

struct SignInSlots;

// A proof-of-possession pair: the secret verifier stays here, the
// challenge goes to the service; a later request proves it came from us
// by sending the verifier.
struct CodeChallenge {
  // Three random version-4 UUIDs as 32 lower-case hex digits each: 96
  // characters.
  SecretBuffer verifier;
  // SHA-256 of the verifier, base64url without padding: 43 characters.
  std::string challenge;
};

// Nothing only when the system's random source fails.
std::optional<CodeChallenge> new_code_challenge();

// A new code challenge and the request body that every sign-in request
// carrying one starts from: "app" (the environment) and "codeChallenge".
// native_state_unavailable when the system's random source fails.
struct ChallengedRequest {
  CodeChallenge pair;
  nlohmann::json body;
};
Result<ChallengedRequest> new_challenged_request(const AppConfig& config);

// base64url (RFC 4648 section 5) of the SHA-256 digest of `text`, without
// padding.
std::string sha256_base64url(std::string_view text);

// The device object of every sign-in request, members sorted: appBuild
// (the build revision, cut after 40 characters), appVersion, deviceId,
// deviceName ("Lumivare on {platform}") and platform.
nlohmann::json device_descriptor(const AppConfig& config, std::string_view device_id);

// A copy of the stored device id, taken under the preferences mutex;
// native_state_unavailable when the mutex is poisoned or missing.
Result<std::string> copy_device_id(AppState& state);

// desktop:session with {"session": the held session's view, or null}. A
// failure to emit is ignored; without an application handle nothing is
// sent.
void emit_session_event(shell::AppHandle* app, const SessionSlot& slot);

struct LoginRequest {
  std::string email;
  SecretBuffer password;
  std::optional<std::string> turnstileToken;
};

// Reads the command's `request` argument: email and password required
// strings, turnstileToken an optional string, no other member.
JsonRead<LoginRequest> read_login_request(const nlohmann::json& value);

// Signs in with email and password. The result is either the signed-in
// result {"session", "status": "signed_in"} or, when the service wants a
// workspace chosen, {"requiresWorkspaceSelection": true, "selectionToken",
// "workspaces"}.
runtime::Task<Result<nlohmann::json>> auth_login(AppState& state, SignInSlots& sign_in, shell::AppHandle* app,
                                                 LoginRequest request, SignInTimings timings = {});

}  // namespace lumivare::service
