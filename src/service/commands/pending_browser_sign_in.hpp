#pragma once
// The record of the one running browser sign-in attempt, and the few
// operations on its slot that every account-changing command shares.
//
// AppState's sign-in object (SignInSlots) holds at most one record, in its
// browser sign-in slot (a Guarded optional). Every step of the flow
// re-checks, under the slot's mutex, that the slot still holds the record
// with its attempt id and that the token is not cancelled; cancelling the
// token ends the flow, its loopback server and any workspace selection made
// from the attempt.
//
// Lock order: account_lock, then session_lock, then the slot's mutex. The
// slot's mutex is held only for short, non-waiting work: never across the
// opener, the network or an await.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/command_error.hpp"
#include "base/crypto.hpp"
#include "base/guarded.hpp"
#include "core/app_config.hpp"
#include "runtime/cancellation.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::service {

class HttpClient;

// A random version-4 UUID made when the attempt is registered; it identifies
// the attempt inside this process only.
using BrowserAttemptId = std::array<std::byte, 16>;

struct PendingBrowserSignIn {
  BrowserAttemptId attempt_id{};
  runtime::CancellationToken token;
  // Present once the service accepted the attempt at oauth/start, together
  // with the code verifier that the attempt's challenge was made from; both
  // are needed to revoke the attempt at the service.
  std::optional<std::string> server_attempt_id;
  SecretBuffer code_verifier;
  // Set, under the slot's mutex, just before the browser is opened; the
  // opener runs outside the mutex (it waits for the main thread) and this
  // token is cancelled once it has returned. A cancel that takes a record
  // with it set waits for it, so that a cancel either comes first (and no
  // browser opens) or finds the attempt started.
  std::optional<runtime::CancellationToken> launch_finished;
};

using BrowserSignInSlot = Guarded<std::optional<PendingBrowserSignIn>>;

// The sign-in commands' own state, which start-up makes once and hands to
// the commands that sign in and out: the slot of the running browser
// sign-in and that of the running security challenge, each behind its own
// plain mutex (taken after session_lock, never held across an await).
struct SignInSlots {
  BrowserSignInSlot browser_sign_in;
  // The cancellation token of the running security challenge.
  Guarded<std::optional<runtime::CancellationToken>> security_challenge;

  // Takes the running security challenge out of its slot and cancels it;
  // native_state_unavailable for a poisoned slot.
  Result<void> cancel_security_challenge();
};

// A fresh random attempt id, or nothing when the random source fails.
std::optional<BrowserAttemptId> new_browser_attempt_id();

// The attempt is current when its token is not cancelled and the slot holds
// the record with that attempt id. Callers hold the slot's mutex.
bool is_current_attempt(const std::optional<PendingBrowserSignIn>& slot, const runtime::CancellationToken& token,
                        const BrowserAttemptId& attempt_id) noexcept;

// Under the slot's mutex: when the slot holds the record with `attempt_id`,
// takes it out (the slot is left empty) and cancels `token`. Gives the
// taken record, nothing when another record (or none) is there, or
// native_state_unavailable for a poisoned mutex.
Result<std::optional<PendingBrowserSignIn>> take_browser_sign_in_attempt(BrowserSignInSlot& slot,
                                                                         const runtime::CancellationToken& token,
                                                                         const BrowserAttemptId& attempt_id);

// Lets go of a record that was taken out of the slot. Callers cancel its
// token first; this only drops the handle. A record that reached the
// service (it carries a server attempt id) is revoked there by a detached
// background request, bounded by 5 s, whose outcome is ignored.
void cancel_pending_browser_sign_in(AppState& state, std::optional<PendingBrowserSignIn> record);

// The same for callers that hold the client and configuration themselves.
void cancel_pending_browser_sign_in(std::shared_ptr<HttpClient> client, const AppConfig& config,
                                    std::optional<PendingBrowserSignIn> record);

}  // namespace lumivare::service
