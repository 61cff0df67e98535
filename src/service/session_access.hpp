#pragma once
// Session access for commands and background tasks: pinning down whose
// work a piece of work is (SessionIdentity), sending signed-in requests
// that can never complete on behalf of another account than the one they
// started for, and renewing the tokens.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "base/crypto.hpp"
#include "core/app_config.hpp"
#include "runtime/runtime.hpp"
#include "service/http_client.hpp"
#include "service/keyring.hpp"
#include "service/session.hpp"
#include "service/session_slot.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::service {

// The service path that ends the session on the service's side.
inline constexpr std::string_view kLogoutApiPath = "/api/auth/desktop/logout";

// The account a piece of work was started for. Equal when all three texts
// are equal byte for byte.
struct SessionIdentity {
  std::string sessionId;
  std::string accountId;
  // The user's string "id", or empty.
  std::string userId;

  friend bool operator==(const SessionIdentity&, const SessionIdentity&) = default;
};

SessionIdentity session_identity(const Session& session);

// Waits for a shared hold of `session_lock`, to read the slot; never fails.
runtime::Task<SessionGuard> lock_session(AppState& state);
// A shared hold now, or nothing while a change holds the lock or waits for
// it; other readers never make it fail.
std::optional<SessionGuard> try_lock_session(AppState& state);
// Waits for `session_lock` alone, to change the slot; never fails.
runtime::Task<SessionChangeGuard> lock_session_for_change(AppState& state);
// The lock alone now, or nothing when anybody holds it or waits for it.
std::optional<SessionChangeGuard> try_lock_session_for_change(AppState& state);
// Gives the hold back (dropping the guard does the same).
void release_session_guard(SessionGuard& guard);
void release_session_guard(SessionChangeGuard& guard);

// Settles the work of a session that ended by itself, through the
// reconciler installed at start-up; success when none is installed.
runtime::Task<Result<void>> reconcile_signed_out_state(AppState& state);

// The identity of the current session; signed_out without one.
runtime::Task<Result<SessionIdentity>> require_session(AppState& state);

// The session when there is one with the expected identity; otherwise
// session_changed.
Result<const Session*> check_session_identity(const std::optional<Session>& session, const SessionIdentity& expected);

// A copy of the access token, provided the session still has `identity`.
runtime::Task<Result<SecretBuffer>> current_token_for_identity(AppState& state, const SessionIdentity& identity);

// Sends a signed-in request for `identity` and gives the reply's body, or
// the mapped service error for a status of 400 and above. A 401 leads to
// one token refresh (shared by every request that met the same token) and
// one resend; the identity is checked again after every wait for the
// network, and a change gives session_changed instead of the reply.
runtime::Task<Result<nlohmann::json>> authorized_api_request(AppState& state, SessionIdentity identity,
                                                             std::string method, std::string path,
                                                             std::optional<nlohmann::json> body);

// After a 401 to a request sent with `used`: the session must still have
// `identity` (else `changed`); when its token is still `used` it is
// refreshed, with `session_lock` held alone, otherwise another task already
// did so and only a shared hold was needed. Gives the token to send next.
// A failed refresh releases the lock before the signed-out state is
// reconciled (which does nothing while a change holds it) and answers the
// refresh's error, or the reconciliation's own.
runtime::Task<Result<SecretBuffer>> refresh_unless_token_changed(AppState& state, const SessionIdentity& identity,
                                                                 const SecretBuffer& used, const ErrorText& changed);

// Renews the session held in the slot; the caller holds `session_lock`
// alone for the whole call. A refused refresh (401, 403) deletes the keyring entry
// and empties the slot; a new session that the keyring refuses is signed
// out at the service and not kept. A caller that goes (cancelled through
// Asio) returns at once, but a request already sent runs to its end, and
// its reply is applied once the lock is free if the slot still holds the
// session it renews; a later refresh of the same tokens joins it. A
// session that such a late reply ends is ended through the session state's
// `end_lost_session`. Each keyring call waits at most `keyring`.
runtime::Task<Result<void>> refresh_session(AppState& state, SessionChangeGuard& guard, KeyringLimits keyring = {});

}  // namespace lumivare::service
