#include "service/commands/logout.hpp"

#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "core/app_state.hpp"
#include "core/app_state_access.hpp"
#include "runtime/time.hpp"
#include "service/api_sender.hpp"
#include "service/commands/active_questions.hpp"
#include "service/commands/pending_browser_sign_in.hpp"
#include "service/commands/session_end.hpp"
#include "service/keyring.hpp"
#include "service/session_access.hpp"
#include "shell/app_handle.hpp"
#include "shell/events.hpp"

namespace lumivare::service {
namespace {

// Only a success status means the service ended the session: a redirect is
// handed back unfollowed and revoked nothing.
bool revoked_by(std::uint16_t status) noexcept { return status >= 200 && status < 300; }

runtime::Task<Result<ApiReply>> send_logout(HttpClient& client, const AppConfig& config, SecretBuffer token) {
  // Named arguments: g++ 12 destroys temporaries of a co_await expression
  // twice.
  std::string method = "POST";
  std::string path(kLogoutApiPath);
  std::optional<nlohmann::json> body = nlohmann::json::object();
  std::optional<std::string_view> bearer = token.view();
  co_return co_await send_api_request(client, config, std::move(method), std::move(path), std::move(body), bearer);
}

// Whether the service revoked the session held in the slot. The caller
// holds session_lock alone throughout.
runtime::Task<bool> revoke_remote_session(AppState& state, SessionChangeGuard& guard, HttpClient& client,
                                          const AppConfig& config, KeyringLimits keyring) {
  if (!guard->session) co_return true;
  SecretBuffer token = guard->session->accessToken.clone();
  auto reply = co_await send_logout(client, config, std::move(token));
  if (!reply) co_return false;
  if (reply->status != 401) co_return revoked_by(reply->status);

  auto refreshed = co_await refresh_session(state, guard, keyring);
  if (!refreshed) {
    // A refused refresh has ended the session at the service already.
    co_return !guard->session.has_value();
  }
  if (!guard->session) co_return true;
  SecretBuffer renewed = guard->session->accessToken.clone();
  auto again = co_await send_logout(client, config, std::move(renewed));
  co_return again.has_value() && revoked_by(again->status);
}

nlohmann::json logout_reply(bool revoked) {
  nlohmann::json reply = nlohmann::json::object();
  reply["remoteRevoked"] = revoked;
  reply["warning"] = revoked ? nlohmann::json(nullptr) : nlohmann::json(kRevocationWarning);
  return reply;
}

}  // namespace

runtime::Task<Result<nlohmann::json>> sign_out(shell::AppHandle* app, AppState& state, SignInSlots& sign_in,
                                               ActiveQuestions& questions, LogoutLimits limits) {
  if (auto settled = co_await reconcile_signed_out_state(state); !settled) {
    co_return pass_on(settled);
  }

  // Declared before the session guard, so that on every way out
  // session_lock is given back first and account_lock after it.
  auto account = co_await lock_auth_mutex(state);

  if (auto idle = ensure_no_active_capture(state); !idle) {
    co_return pass_on(idle);
  }
  if (!state.uploads.may_change_account()) co_return fail(errors::uploads_active_sign_out);

  // Its own statement: g++ 12 mishandles a co_await in an if condition.
  auto cancelled = co_await cancel_pending_sign_ins(state, sign_in);
  if (!cancelled) {
    co_return pass_on(cancelled);
  }
  cancel_session_bound_work(state);
  revoke_playback_grants(state);
  if (auto stopped = sign_in.cancel_security_challenge(); !stopped) {
    co_return pass_on(stopped);
  }

  auto guard = co_await lock_session_for_change(state);
  if (!state.uploads.may_change_account()) co_return fail(errors::uploads_active_sign_out);

  // Kept for the whole revocation: a later swap of the handle must not
  // pull the client out from under it.
  const std::shared_ptr<HttpClient> client = state.http_client;
  bool revoked = false;
  if (!guard->session) {
    revoked = true;
  } else if (client) {
    auto revocation = revoke_remote_session(state, guard, *client, state.config, limits.keyring);
    const std::optional<bool> outcome = co_await runtime::with_timeout(limits.revocation, std::move(revocation));
    revoked = outcome.value_or(false);
  }

  if (auto deleted = co_await delete_stored_session(state.config, limits.keyring); !deleted) {
    co_return pass_on(deleted);
  }

  // Dropping the records wipes their secrets.
  guard->session.reset();
  guard->pending_selection.reset();
  guard->verified_challenge_token.reset();
  guard->restored = true;
  guard->signed_out_by_user = true;

  if (auto cancelled_questions = questions.cancel_all(); !cancelled_questions) {
    co_return pass_on(cancelled_questions);
  }
  if (auto cleared = state.session_end.clear_after_sign_out(); !cleared) {
    co_return pass_on(cleared);
  }

  if (app != nullptr) (void)shell::emit_ui_event(*app, "desktop:session", nlohmann::json{{"session", nullptr}});
  co_return logout_reply(revoked);
}

}  // namespace lumivare::service
