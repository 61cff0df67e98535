#pragma once
// The session slot: the one place in memory where the signed-in session
// lives, with what travels with it, guarded as a whole by `session_lock`.
//
// Lock order: whoever needs both takes AppState's `account_lock` first and
// `session_lock` second, and never asks for `account_lock` while holding
// `session_lock`. `session_lock` is an asynchronous mutex and may be held
// across the network and the keyring: a token refresh holds it, so that
// concurrent 401s lead to a single refresh, and a sign-in holds it across
// its requests to the service and the keyring write, so that no other
// request sees a half-installed session.

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "base/crypto.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"
#include "service/session.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::service {

// A sign-in that the service accepted but that still needs the choice of a
// workspace. The code and the verifier are secrets, wiped when released.
struct PendingSelection {
  // A local version-4 UUID, the only handle the web interface gets.
  std::string selection_token;
  SecretBuffer code;
  SecretBuffer code_verifier;
  // The service's accounts, as received.
  std::vector<nlohmann::json> accounts;
  std::chrono::steady_clock::time_point created;
  // Set only when a browser sign-in made the record.
  std::optional<runtime::CancellationToken> cancellation;
  std::array<std::byte, 16> browser_attempt_id{};
};

struct SessionSlot {
  std::optional<Session> session;
  std::optional<PendingSelection> pending_selection;
  // The human-verification token of a completed security challenge, kept
  // for the next password sign-in.
  std::optional<SecretBuffer> verified_challenge_token;
  // Set once the keyring was read successfully in this run, or a sign-in
  // installed a session; while set the keyring is not read again.
  bool restored = false;
};

// Settles the work bound to a session that ended by itself (live
// transcript, uploads, playback, running recordings). It belongs to the
// layers that own that work; they install it at start-up, before any
// command runs.
using SignedOutReconciler = std::function<runtime::Task<Result<void>>(AppState&)>;

struct SessionState {
  // Guards the slot: one holder at a time, waiters served in order.
  runtime::AsyncMutexOf<SessionSlot> session_lock;
  // Set once at start-up; empty means there is nothing to settle.
  SignedOutReconciler reconcile_signed_out;
};

// A held `session_lock`, giving read and write access to the slot. It may
// be carried by a task; dropping it gives the lock back.
using SessionGuard = runtime::AsyncMutexOf<SessionSlot>::Guard;

}  // namespace lumivare::service
