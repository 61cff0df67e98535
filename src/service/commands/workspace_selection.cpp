/*
 * Trades a one-time code and its verifier for the session of a chosen workspace, then stores that
 * session in the keyring and the slot. auth_select_workspace takes its two locks, empties the
 * pending selection out of the slot and follows one of two paths: exchange_sign_in_code when the
 * selection carries a cancellation token, exchange_password_code otherwise. Both paths parse the
 * reply and end in install_session. A session that was parsed but could not be installed is
 * followed by a logout request, so that it does not stay open at the service.
 */
#include "service/commands/workspace_selection.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "base/errors.hpp"
#include "base/json_members.hpp"
#include "base/pass_on.hpp"
#include "core/app_state.hpp"
#include "core/app_state_access.hpp"
#include "service/api_sender.hpp"
#include "service/commands/login.hpp"
#include "service/commands/session_end.hpp"
#include "service/keyring.hpp"
#include "service/service_error.hpp"
#include "service/session_access.hpp"

namespace lumivare::service {
namespace {

using nlohmann::json;

constexpr std::string_view kExchangePath = "/api/auth/desktop/exchange";
constexpr auto kUnsavedSessionLogoutLimit = std::chrono::seconds(10);
// The one error for a selection that is missing, has another token, is too old or does not offer
// the workspace: the caller cannot tell which test failed.
constexpr ErrorText kSelectionExpired{"selection_expired", "Sign in again to choose a workspace."};

// The code and verifier become ordinary strings in the body, so callers move the body into the
// request and keep no copy of it.
json exchange_body(std::string_view account_id, const SecretBuffer& code, const SecretBuffer& verifier,
                   const AppConfig& config, std::string_view device_id) {
  json body = json::object();
  body["accountId"] = std::string(account_id);
  body["code"] = copy_string(code.view());
  body["codeVerifier"] = copy_string(verifier.view());
  body["device"] = device_descriptor(config, device_id);
  return body;
}

bool offers_workspace(const std::vector<json>& accounts, std::string_view workspace_id) {
  for (const json& account : accounts) {
    if (json_string_is(account, "id", workspace_id)) return true;
  }
  return false;
}

// The selection, taken out of the slot, judged in the order that decides
// which failures are reported: the token, the age, then the workspace.
Result<PendingSelection> take_usable_selection(SessionSlot& slot, const SelectionRequest& request,
                                               std::chrono::nanoseconds lifetime) {
  // The slot is emptied before any test, so a wrong token or workspace uses the selection up too,
  // and a repeated request finds nothing. Moving from an optional leaves it engaged; the reset is
  // what empties it.
  std::optional<PendingSelection> selection = std::move(slot.pending_selection);
  slot.pending_selection.reset();
  if (!selection) return fail(kSelectionExpired);
  if (selection->selection_token != request.selectionToken) return fail(kSelectionExpired);
  // The steady clock keeps wall-clock changes out of the age. With the default lifetime, a
  // selection exactly 120 s old still passes and anything older is refused.
  if (std::chrono::steady_clock::now() - selection->created > lifetime) return fail(kSelectionExpired);
  // Only a workspace from the list kept with the selection is accepted; an empty list refuses
  // every id.
  if (!offers_workspace(selection->accounts, request.workspaceId)) return fail(kSelectionExpired);
  return std::move(*selection);
}

// The password road's exchange: its reply goes to complete_sign_in.
runtime::Task<Result<json>> exchange_password_code(SessionSlot& slot, HttpClient& client, const AppConfig& config,
                                                   KeyringLimits keyring, PendingSelection& selection,
                                                   std::string workspace_id, std::string device_id) {
  json body = exchange_body(workspace_id, selection.code, selection.code_verifier, config, device_id);
  const std::string path(kExchangePath);
  auto reply = co_await send_api_request(client, config, "POST", path, std::move(body), std::nullopt);
  if (!reply) co_return pass_on(reply);
  // Any status below 400 goes on to complete_sign_in, where a body that does not parse as a
  // session becomes the invalid response error.
  if (reply->status >= 400) co_return std::unexpected(map_service_error(reply->status, reply->body));
  co_return co_await complete_sign_in(slot, client, config, std::move(reply->body), keyring);
}

}  // namespace

JsonRead<SelectionRequest> read_selection_request(const json& value) {
  auto record = read_record(value);
  if (!record) return pass_on(record);
  static constexpr std::array<std::string_view, 2> kKnown{"selectionToken", "workspaceId"};
  // Unknown members are refused before the required ones are read, so a request with both an extra
  // member and a missing one reports the extra one.
  if (auto known = record->refuse_unknown_members(kKnown); !known) return pass_on(known);
  SelectionRequest request;
  auto token = record->required_string("selectionToken");
  if (!token) return pass_on(token);
  auto workspace = record->required_string("workspaceId");
  if (!workspace) return pass_on(workspace);
  request.selectionToken = std::move(*token);
  request.workspaceId = std::move(*workspace);
  return request;
}

Result<Session> parse_sign_in_session(const json& body) {
  auto session = parse_session(body);
  if (!session) return fail(lumivare::errors::invalid_auth_response_sign_in);
  return std::move(*session);
}

runtime::Task<Result<json>> install_session(SessionSlot& slot, const AppConfig& config, Session session,
                                            KeyringLimits keyring) {
  // The keyring write comes first because it can fail: returning here leaves the slot's session,
  // pending selection and flags as they were.
  if (auto stored = co_await store_session(config, session, keyring); !stored) co_return pass_on(stored);
  // The view has to be built before the session is moved into the slot below.
  json view = session_view(session);
  slot.session.reset();
  slot.session = std::move(session);
  slot.pending_selection.reset();
  slot.restored = true;
  slot.signed_out_by_user = false;
  json result = json::object();
  result["session"] = std::move(view);
  result["status"] = "signed_in";
  co_return result;
}

// The session is borrowed, and its access token is passed on as a view, so the caller must keep it
// alive until this task ends; both callers await it on a local.
runtime::Task<void> revoke_unsaved_session(HttpClient& client, const AppConfig& config, const Session& session) {
  const std::string path(kLogoutApiPath);
  // The unsaved session's own token goes with the request, because the slot does not hold this
  // session.
  auto send = send_api_request(client, config, "POST", path, json::object(), session.accessToken.view());
  auto timed = timed_api_request(kUnsavedSessionLogoutLimit, std::move(send));
  (void)co_await poll_timed_api_request(std::move(timed));
}

runtime::Task<Result<json>> complete_sign_in(SessionSlot& slot, HttpClient& client, const AppConfig& config, json body,
                                             KeyringLimits keyring) {
  auto session = parse_sign_in_session(body);
  // The wipe comes before the failure test, so a body that was refused as a session has its
  // strings wiped as well.
  wipe_json_strings(body);
  if (!session) co_return pass_on(session);
  // install_session consumes its copy; ours is kept for the revocation.
  Session copy = session->clone();
  auto installed = co_await install_session(slot, config, std::move(copy), keyring);
  // The revocation reports nothing back, so the caller still receives the keyring's error.
  if (!installed) co_await revoke_unsaved_session(client, config, *session);
  co_return installed;
}

runtime::Task<Result<json>> exchange_sign_in_code(SessionSlot& slot, std::shared_ptr<HttpClient> client,
                                                  const AppConfig& config, BrowserSignInGuard guard, SecretBuffer code,
                                                  SecretBuffer verifier, std::string account_id, std::string device_id,
                                                  KeyringLimits keyring) {
  {
    // The browser slot's mutex is held for this test alone and released at the end of the block,
    // before the wait for the network.
    auto held = guard.slot.lock_or_error();
    if (!held) co_return pass_on(held);
    // A session already in the slot ends the attempt as cancelled too, so this path does not
    // replace one. The caller holds session_lock throughout, so that half of the test is not
    // repeated after the reply. Nothing has been sent yet, so there is nothing to revoke.
    if (!is_current_attempt(held->get(), guard.token, guard.attempt_id) || slot.session) {
      co_return fail(lumivare::errors::oauth_cancelled);
    }
  }
  json body = exchange_body(account_id, code, verifier, config, device_id);
  // The body has its own copies by now, so these are cleared before the wait for the reply instead
  // of living through it.
  code.clear();
  verifier.clear();
  const std::string path(kExchangePath);
  auto reply = co_await send_api_request(*client, config, "POST", path, std::move(body), std::nullopt);
  if (!reply) co_return pass_on(reply);
  if (reply->status >= 400) {
    auto held = guard.slot.lock_or_error();
    if (!held) co_return pass_on(held);
    // An attempt cancelled while the request was under way reports the cancellation rather than
    // the service's error. No session was parsed on this branch, so no logout is sent.
    if (!is_current_attempt(held->get(), guard.token, guard.attempt_id))
      co_return fail(lumivare::errors::oauth_cancelled);
    co_return std::unexpected(map_service_error(reply->status, reply->body));
  }
  auto session = parse_sign_in_session(reply->body);
  wipe_json_strings(reply->body);
  if (!session) co_return pass_on(session);

  // The record leaves the slot before the keyring write, under the same
  // mutex hold as the currency test: a cancel that comes later finds the
  // slot empty and the sign-in completes; one that came earlier made the
  // test fail. The keyring write itself waits for D-Bus, so the mutex
  // cannot be held across it.
  std::optional<PendingBrowserSignIn> record;
  // Starts as success and collects the verdict, which is acted on after the block: the revocation
  // waits for the network and must not run under the mutex. Even a failed lock goes this way
  // instead of returning at once, because the service has issued a session by now and it has to be
  // revoked.
  Result<void> current;
  {
    auto held = guard.slot.lock();
    if (!held) {
      current = fail(lumivare::errors::native_state_unavailable);
    } else if (!is_current_attempt(held->get(), guard.token, guard.attempt_id)) {
      current = fail(lumivare::errors::oauth_cancelled);
    } else {
      record = std::move(held->get());
      held->get().reset();
    }
  }
  if (!current) {
    co_await revoke_unsaved_session(*client, config, *session);
    co_return pass_on(current);
  }
  Session copy = session->clone();
  auto installed = co_await install_session(slot, config, std::move(copy), keyring);
  if (!installed) {
    co_await revoke_unsaved_session(*client, config, *session);
    // The attempt fails with the keyring's error; it already reached the
    // service, which is told to forget it.
    guard.token.cancel();
    // The record is handed over directly because it was already taken out of the browser slot
    // above.
    cancel_pending_browser_sign_in(client, config, std::move(record));
    co_return installed;
  }
  // Signed in: the attempt is complete, so it is dropped without a
  // revocation (its verifier is wiped with it).
  record.reset();
  co_return installed;
}

runtime::Task<Result<json>> auth_select_workspace(AppState& state, SignInSlots& sign_in, shell::AppHandle* app,
                                                  SelectionRequest request, SignInTimings timings) {
  if (auto settled = co_await reconcile_signed_out_state(state); !settled) {
    co_return pass_on(settled);
  }
  auto account_guard = co_await lock_auth_mutex(state);
  if (auto idle = ensure_no_active_capture(state); !idle) co_return pass_on(idle);
  auto device_id = copy_device_id(state);
  if (!device_id) co_return pass_on(device_id);

  auto guard = co_await lock_session_for_change(state);
  // Returning here leaves the pending selection in the slot, so the same request can be repeated
  // within its lifetime. Past this point the selection is used up.
  if (!state.uploads.may_change_account()) co_return fail(lumivare::errors::uploads_active_workspaces);
  // Whatever the outcome, the work of the current session stops here.
  cancel_session_bound_work(state);
  revoke_playback_grants(state);

  // A browser-made selection carries its attempt's token: kept for the
  // clean-up, which withdraws the attempt when this selection fails.
  std::optional<runtime::CancellationToken> browser_token;
  BrowserAttemptId browser_attempt{};
  // Copied before take_usable_selection, which empties the slot even when it refuses; afterwards
  // the clean-up could no longer tell which attempt to withdraw.
  if (guard->pending_selection && guard->pending_selection->cancellation) {
    browser_token = *guard->pending_selection->cancellation;
    browser_attempt = guard->pending_selection->browser_attempt_id;
  }

  Result<json> outcome;
  auto selection = take_usable_selection(*guard, request, timings.selection_lifetime);
  if (!selection) {
    outcome = pass_on(selection);
  } else if (browser_token) {
    // The exchange gets its own copy of the token, while browser_token and browser_attempt stay
    // available for the clean-up below.
    BrowserSignInGuard attempt{sign_in.browser_sign_in, *browser_token, browser_attempt};
    outcome = co_await exchange_sign_in_code(*guard, state.http_client, state.config, attempt,
                                             std::move(selection->code), std::move(selection->code_verifier),
                                             request.workspaceId, *device_id, timings.keyring);
  } else {
    outcome = co_await exchange_password_code(*guard, *state.http_client, state.config, timings.keyring, *selection,
                                              request.workspaceId, *device_id);
  }
  // The selection is used up either way; dropping it wipes what is left
  // of its secrets.
  selection = fail(kSelectionExpired);

  // A selection refused for its token, age or workspace also arrives here, so it withdraws the
  // browser attempt just as a failed exchange does. The password path has no attempt to withdraw.
  if (!outcome) {
    if (browser_token) {
      auto taken = take_browser_sign_in_attempt(sign_in.browser_sign_in, *browser_token, browser_attempt);
      // A failure to take the attempt replaces the error held in outcome.
      if (!taken) co_return pass_on(taken);
      cancel_pending_browser_sign_in(state, std::move(*taken));
    }
    co_return outcome;
  }
  // The event reads the slot through the guard, so it is sent before the session lock is released.
  // The locks are then released in the reverse of the order they were taken.
  emit_session_event(app, *guard);
  guard.unlock();
  account_guard.unlock();
  co_return outcome;
}

}  // namespace lumivare::service
