#pragma once
// auth_logout: signing out at the user's request. It refuses while a
// recording or an upload runs, abandons pending sign-ins, stops the
// session's work, asks the service to revoke the session (best effort,
// bounded in time), deletes the keyring entry and clears what the session
// left in memory; desktop:session then tells the web interface.

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "core/command_handles.hpp"
#include "runtime/runtime.hpp"
#include "service/keyring.hpp"

namespace lumivare::service {

class ActiveQuestions;
struct SignInSlots;

inline constexpr std::string_view kRevocationWarning =
    "Signed out on this device. Could not revoke the cloud session. Revoke it from account security when you "
    "reconnect.";

struct LogoutLimits {
  // The whole remote revocation, refresh and resend included.
  std::chrono::milliseconds revocation = std::chrono::seconds(10);
  // Each keyring call, the entry's deletion above all: sign-out holds
  // account_lock and session_lock while it waits.
  KeyringLimits keyring{};
};

// The reply {"remoteRevoked", "warning"}: revoked only when the service
// answered the revocation with a 2xx status (redirects are never followed,
// so a 3xx revoked nothing), or when no session was held, or when the
// service refused the refresh after a 401 and so ended the session itself.
// A keyring that has not deleted the entry within the limit fails the
// sign-out with secure_storage_unavailable, the session kept (in memory
// and, since the late deletion then does nothing, in the keyring).
// `app` carries the event; without one nothing is emitted.
runtime::Task<Result<nlohmann::json>> sign_out(shell::AppHandle* app, AppState& state, SignInSlots& sign_in,
                                               ActiveQuestions& questions, LogoutLimits limits = {});

}  // namespace lumivare::service
