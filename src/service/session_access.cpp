/*
 * Gives commands access to the session slot under its lock and ties each signed-in request to the
 * identity it started with. A request copies the token under a shared hold, lets go of the lock
 * while the network is busy, and checks the identity again before its reply is handed over. On a
 * 401 it goes through the refresh path, which takes the lock alone only when the token is still
 * the one that failed. Signed-out work is reconciled before the lock is asked for, never while a
 * guard from here is held.
 */
#include "service/session_access.hpp"

#include <utility>

#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "core/app_state.hpp"
#include "service/api_sender.hpp"
#include "service/service_error.hpp"

namespace lumivare::service {
namespace {

// The identity check after a wait: the slot must still hold a session of
// the same account, session and user.
Result<void> still_same_account(const std::optional<Session>& session, const SessionIdentity& identity) {
  // Drops the pointer into the slot, so callers that only need the yes or no cannot keep it past
  // their guard.
  auto current = check_session_identity(session, identity);
  if (!current) return pass_on(current);
  return {};
}

}  // namespace

SessionIdentity session_identity(const Session& session) {
  return SessionIdentity{session.sessionId, session.accountId, session_user_id(session)};
}

runtime::Task<SessionGuard> lock_session(AppState& state) { co_return co_await state.session->lock_shared(); }

std::optional<SessionGuard> try_lock_session(AppState& state) { return state.session->try_lock_shared(); }

runtime::Task<SessionChangeGuard> lock_session_for_change(AppState& state) { co_return co_await state.session->lock(); }

std::optional<SessionChangeGuard> try_lock_session_for_change(AppState& state) { return state.session->try_lock(); }

void release_session_guard(SessionGuard& guard) {
  if (guard) guard.unlock();
}

void release_session_guard(SessionChangeGuard& guard) {
  if (guard) guard.unlock();
}

runtime::Task<Result<void>> SessionState::reconcile_signed_out(AppState& state) const {
  if (!reconcile_signed_out_) co_return Result<void>();
  co_return co_await reconcile_signed_out_(state);
}

// Runs the installed handler; without one, nothing happens and the caller is not told.
runtime::Task<void> SessionState::end_lost_session() const {
  if (!end_lost_session_) co_return;
  co_await end_lost_session_();
}

runtime::Task<Result<void>> reconcile_signed_out_state(AppState& state) {
  co_return co_await state.session->reconcile_signed_out(state);
}

// Unsettled work of an ended session fails the call with its own error, even before the slot is
// looked at. The identity is made of copies, so it outlives the guard.
runtime::Task<Result<SessionIdentity>> require_session(AppState& state) {
  if (auto settled = co_await reconcile_signed_out_state(state); !settled) {
    co_return pass_on(settled);
  }
  auto guard = co_await lock_session(state);
  if (!guard->session) co_return fail(lumivare::errors::signed_out);
  co_return session_identity(*guard->session);
}

// The pointer leads into the slot itself and holds only while the caller keeps its guard and
// leaves the slot unchanged. An empty slot counts as a change here, not as signed out, because the
// caller had a session when it took the identity.
Result<const Session*> check_session_identity(const std::optional<Session>& session, const SessionIdentity& expected) {
  if (!session) return fail(lumivare::errors::session_changed);
  if (session->sessionId != expected.sessionId || session->accountId != expected.accountId ||
      session_user_id(*session) != expected.userId) {
    return fail(lumivare::errors::session_changed);
  }
  return &*session;
}

runtime::Task<Result<SecretBuffer>> current_token_for_identity(AppState& state, const SessionIdentity& identity) {
  if (auto settled = co_await reconcile_signed_out_state(state); !settled) {
    co_return pass_on(settled);
  }
  auto guard = co_await lock_session(state);
  auto current = check_session_identity(guard->session, identity);
  if (!current) co_return pass_on(current);
  // Cloned while the guard is still held; once it is gone, a refresh may replace the token in the
  // slot.
  co_return (*current)->accessToken.clone();
}

// Identity, method, path and body are taken by value so that they live in the coroutine's frame
// across its waits. A 200 at first takes one request; a 401 followed by a 200 takes two, with a
// token renewal between them.
runtime::Task<Result<nlohmann::json>> authorized_api_request(AppState& state, SessionIdentity identity,
                                                             std::string method, std::string path,
                                                             std::optional<nlohmann::json> body) {
  // Kept for the whole call: a later swap of the handle must not pull the
  // client out from under a request.
  const std::shared_ptr<HttpClient> client = state.http_client;

  auto token = co_await current_token_for_identity(state, identity);
  if (!token) co_return pass_on(token);

  // Method, path and body are passed without being moved, since a 401 needs them again for the
  // resend.
  auto reply = co_await send_api_request(*client, state.config, method, path, body, token->view());
  if (!reply) co_return pass_on(reply);

  if (reply->status == 401) {
    auto renewed = co_await refresh_unless_token_changed(state, identity, *token, lumivare::errors::session_changed);
    if (!renewed) co_return pass_on(renewed);
    *token = std::move(*renewed);

    // One resend with the new token; a second 401 is the reply.
    reply = co_await send_api_request(*client, state.config, method, path, body, token->view());
    if (!reply) co_return pass_on(reply);
  }

  {
    // Checked for failed replies too: an error meant for the earlier account is not shown to the
    // next one. The block ends the shared hold before the reply is mapped.
    auto guard = co_await lock_session(state);
    if (auto same = still_same_account(guard->session, identity); !same) {
      co_return pass_on(same);
    }
  }
  if (body) wipe_json_strings(*body);
  if (reply->status < 400) co_return std::move(reply->body);
  co_return std::unexpected(map_service_error(reply->status, reply->body));
}

// Looks twice, first shared and then alone. Say two requests sent with T1 both meet a 401: the
// first to get the lock alone renews to T2, and the other finds T2 in the slot at either look and
// returns it, without spending a second refresh.
runtime::Task<Result<SecretBuffer>> refresh_unless_token_changed(AppState& state, const SessionIdentity& identity,
                                                                 const SecretBuffer& used, const ErrorText& changed) {
  {
    // The block ends this shared hold before the lock is asked for alone; kept any longer, it
    // would make this task wait for itself.
    auto reader = co_await lock_session(state);
    if (!still_same_account(reader->session, identity)) co_return fail(changed);
    // Another task has refreshed meanwhile; its token is used.
    if (reader->session->accessToken != used) co_return reader->session->accessToken.clone();
  }
  // The refresh changes the session, so it waits for the lock alone; the
  // session is looked at again, since another refresh may have come first.
  auto guard = co_await lock_session_for_change(state);
  if (!still_same_account(guard->session, identity)) co_return fail(changed);
  if (guard->session->accessToken == used) {
    auto refreshed = co_await refresh_session(state, guard);
    if (!refreshed) {
      release_session_guard(guard);
      if (auto settled = co_await reconcile_signed_out_state(state); !settled) {
        co_return pass_on(settled);
      }
      co_return pass_on(refreshed);
    }
  }
  // The refresh puts the session from the service's reply into the slot, so its ids are compared
  // once more before its token is used for this identity.
  if (!still_same_account(guard->session, identity)) co_return fail(changed);
  // Copied before the release, because the next holder of the lock may change or empty the slot.
  SecretBuffer next = guard->session->accessToken.clone();
  release_session_guard(guard);
  co_return next;
}

}  // namespace lumivare::service
