#pragma once
// The session slot: the one place in memory where the signed-in session
// lives, with what travels with it, guarded as a whole by `session_lock`.
//
// Lock order: whoever needs both takes AppState's `account_lock` first and
// `session_lock` second, and never asks for `account_lock` while holding
// `session_lock`. `session_lock` is an asynchronous lock that readers share
// and a change holds alone. Reading the session (owner resolution, identity
// checks, a request's bearer) takes it shared, so readers never turn each
// other away. Sign-in, sign-out, the workspace switch and every token
// refresh hold it alone, across the network and the keyring if need be: a
// refresh, so that concurrent 401s lead to a single refresh; a sign-in,
// so that no other request sees a half-installed session. A reader that
// finds it must change the session lets its share go, takes the lock alone
// and looks again, since another change may have come first.

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "base/crypto.hpp"
#include "runtime/async_shared_mutex.hpp"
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

// A token refresh on its way (session_refresh.cpp).
struct RefreshFlight;

struct SessionSlot {
  std::optional<Session> session;
  std::optional<PendingSelection> pending_selection;
  // The human-verification token of a completed security challenge, kept
  // for the next password sign-in.
  std::optional<SecretBuffer> verified_challenge_token;
  // Set once the keyring was read successfully in this run, or a sign-in
  // installed a session; while set the keyring is not read again.
  bool restored = false;
  // Set when the user signed out and cleared when a session is installed:
  // work that was still running across the sign-out finds no session, and
  // must not announce it as one that ended by itself.
  bool signed_out_by_user = false;
  // The refresh last sent for the held session, until its reply is
  // applied; a refresh of the same tokens joins it instead of sending again.
  std::shared_ptr<RefreshFlight> refresh_flight;
};

// Settles the work bound to a session that ended by itself (live
// transcript, uploads, playback, running recordings). It belongs to the
// layers that own that work; they install it at start-up, before any
// command runs.
using SignedOutReconciler = std::function<runtime::Task<Result<void>>(AppState&)>;

// Ends a session that ended by itself where no caller is left to notice
// (a token refresh whose every caller had gone was refused): settles the
// work bound to it and tells the web interface, as every lost session is
// ended. Called with neither account_lock nor session_lock held. It
// belongs to the layers that own that work and the web interface's events;
// they install it at start-up, before any command runs.
using LostSessionEnder = std::function<runtime::Task<void>()>;

// A shared hold of `session_lock`, giving read access to the slot. It may
// be carried by a task; dropping it gives the hold back.
using SessionGuard = runtime::AsyncSharedMutexOf<SessionSlot>::ReadGuard;
// `session_lock` held alone, giving read and write access to the slot.
using SessionChangeGuard = runtime::AsyncSharedMutexOf<SessionSlot>::WriteGuard;

// The session's manager: the slot behind `session_lock` and the settling of
// a session that ended by itself. Its lock is taken only through these
// members (and session_access.hpp's functions over them).
class SessionState {
 public:
  SessionState() = default;
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  // `session_lock`: shared by readers, held alone by a change; waiters are
  // served in order, so a waiting change keeps later readers out. The
  // tries give nothing while a change holds the lock or waits for it (and,
  // alone, while anybody holds it); the cancellable wait gives nothing once
  // `token` is cancelled.
  runtime::Task<SessionGuard> lock_shared() { return session_lock_.lock_shared(); }
  std::optional<SessionGuard> try_lock_shared() { return session_lock_.try_lock_shared(); }
  runtime::Task<SessionChangeGuard> lock() { return session_lock_.lock(); }
  runtime::Task<std::optional<SessionChangeGuard>> lock(runtime::CancellationToken token) {
    return session_lock_.lock(std::move(token));
  }
  std::optional<SessionChangeGuard> try_lock() { return session_lock_.try_lock(); }
  // The number of tasks queued for the lock.
  std::size_t waiting() const { return session_lock_.waiting(); }

  // Installed once at start-up, before any command runs; empty means there
  // is nothing to settle.
  void set_reconciler(SignedOutReconciler reconcile) { reconcile_signed_out_ = std::move(reconcile); }
  bool has_reconciler() const noexcept { return static_cast<bool>(reconcile_signed_out_); }
  // Settles the work of a session that ended by itself; success when no
  // reconciler is installed.
  runtime::Task<Result<void>> reconcile_signed_out(AppState& state) const;
  // Installed once at start-up, before any command runs; empty means
  // nothing is settled or told.
  void set_lost_session_ender(LostSessionEnder end) { end_lost_session_ = std::move(end); }
  bool has_lost_session_ender() const noexcept { return static_cast<bool>(end_lost_session_); }
  // Ends a session that ended by itself where no caller is left to notice;
  // nothing when no ender is installed. Called with neither account_lock
  // nor session_lock held.
  runtime::Task<void> end_lost_session() const;

 private:
  runtime::AsyncSharedMutexOf<SessionSlot> session_lock_;
  SignedOutReconciler reconcile_signed_out_;
  LostSessionEnder end_lost_session_;
};

}  // namespace lumivare::service
