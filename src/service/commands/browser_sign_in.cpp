/*
 * Signs the user in through the system browser, with a loopback server receiving the browser's
 * proof. run_browser_sign_in holds the account lock throughout, registers an attempt in the slot,
 * and withdraws it when sign_in_through_browser fails. That function has the service start the
 * attempt, opens the browser and polls for the result, which is then exchanged for a session or
 * kept for a workspace choice. One cancellation token reaches the requests, the server task and
 * the waits. Since another command may replace the attempt during a wait, the slot is checked
 * again before results are stored.
 */
#include "service/commands/browser_sign_in.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "base/json_members.hpp"
#include "base/pass_on.hpp"
#include "core/app_state.hpp"
#include "runtime/channel.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"
#include "service/api_sender.hpp"
#include "service/commands/bootstrap.hpp"
#include "service/commands/login.hpp"
#include "service/commands/loopback_server.hpp"
#include "service/commands/pending_browser_sign_in.hpp"
#include "service/commands/session_end.hpp"
#include "service/commands/workspace_selection.hpp"
#include "service/keyring.hpp"
#include "service/service_error.hpp"
#include "service/session_access.hpp"
#include "shell/app_handle.hpp"

namespace lumivare::service {
namespace {

using nlohmann::json;

constexpr std::string_view kOAuthStartPath = "/api/auth/desktop/oauth/start";
constexpr std::string_view kOAuthResultPath = "/api/auth/desktop/oauth/result";
constexpr ErrorText kOAuthUnavailable{"oauth_unavailable",
                                      "This sign-in provider is not available right now. Try another sign-in method."};

// Where the loopback server's outcome arrives: the server task sends it
// once and closes; a closed channel without an outcome means the task
// itself failed.
using LoopbackOutcome = runtime::BoundedChannel<Result<SecretBuffer>>;

// Tells a waiting cancel that the opener has returned, on every way out.
struct LaunchFinishedSignal {
  explicit LaunchFinishedSignal(runtime::CancellationToken token) : launch_finished(std::move(token)) {}
  runtime::CancellationToken launch_finished;
  // Not copyable, because the destructor of a copy would report the launch as finished while the
  // opener is still running.
  LaunchFinishedSignal(const LaunchFinishedSignal&) = delete;
  LaunchFinishedSignal& operator=(const LaunchFinishedSignal&) = delete;
  ~LaunchFinishedSignal() { launch_finished.cancel(); }
};

// The running attempt, as every step checks it.
struct Attempt {
  // A reference, so the slot has to outlive the attempt; token and id together identify the
  // attempt inside it.
  BrowserSignInSlot& slot;
  runtime::CancellationToken token;
  BrowserAttemptId id;
};

// The attempt is current, tested under the slot's mutex.
Result<void> require_current(const Attempt& attempt) {
  // The answer holds only until the mutex is released on return. Steps that write to the slot or
  // depend on it for longer repeat the test inside their own lock scope.
  auto held = attempt.slot.lock_or_error();
  if (!held) return pass_on(held);
  if (!is_current_attempt(held->get(), attempt.token, attempt.id)) return fail(lumivare::errors::oauth_cancelled);
  return {};
}

// A service request of the attempt: no bearer token, abandoned as soon as
// the attempt's token is cancelled (which is looked at first).
runtime::Task<Result<ApiReply>> attempt_request(AppState& state, const Attempt& attempt, std::string method,
                                                std::string_view path, std::optional<json> body) {
  if (attempt.token.is_cancelled()) co_return fail(lumivare::errors::oauth_cancelled);
  const std::string api_path(path);
  auto send =
      send_api_request(*state.http_client, state.config, std::move(method), api_path, std::move(body), std::nullopt);
  auto reply = co_await runtime::with_cancellation(attempt.token, std::move(send));
  // The outer value is empty when the token fired; the inner one is the request's own result,
  // which may still be an error.
  if (!reply) co_return fail(lumivare::errors::oauth_cancelled);
  co_return std::move(*reply);
}

// Runs as a spawned task that can outlast the sign-in flow, so it owns its parameters by value and
// shares the outcome channel.
runtime::Task<void> run_loopback_server(std::shared_ptr<LoopbackOutcome> outcome, LoopbackListener listener,
                                        std::uint16_t port, std::string server_attempt_id,
                                        runtime::CancellationToken token, LoopbackLimits limits) {
  Result<SecretBuffer> result = fail(lumivare::errors::oauth_loopback_unavailable);
  try {
    result = co_await serve_oauth_loopback(std::move(listener), port, std::move(server_attempt_id), std::move(token),
                                           limits);
  } catch (...) {
    // An exception becomes an ordinary failure here, so the poll still receives an outcome.
    result = fail(lumivare::errors::oauth_loopback_unavailable);
  }
  (void)outcome->try_send(std::move(result));
  outcome->close();
}

// Polls oauth/result until the service gives the outcome: the reply body
// of the final 200, which only comes once the browser's proof was passed on.
runtime::Task<Result<json>> poll_oauth_result(AppState& state, const Attempt& attempt,
                                              const std::string& server_attempt_id, const SecretBuffer& verifier,
                                              LoopbackOutcome& loopback, const SignInTimings& timings) {
  // Empty until the loopback server delivers. It decides what the loop waits for, what the request
  // carries and whether a 200 is accepted.
  std::optional<SecretBuffer> proof;
  std::chrono::nanoseconds wait = timings.oauth_poll_wait;
  for (;;) {
    if (!proof) {
      // Three things end this wait: a cancel, the server's outcome, or the timer, which leads to a
      // poll without a proof.
      auto woke = co_await runtime::select(attempt.token.cancelled(), loopback.receive(), runtime::sleep_for(wait));
      if (woke.index() == 0) co_return fail(lumivare::errors::oauth_cancelled);
      if (woke.index() == 1) {
        auto& served = std::get<1>(woke);
        // An empty outer value is a channel closed without an outcome; an error in the inner one
        // is the server's own failure and is passed on.
        if (!served) co_return fail(lumivare::errors::oauth_loopback_unavailable);
        if (!*served) co_return pass_on(*served);
        proof = std::move(**served);
        // The wait drops to zero and the loop starts over, so the proof is sent at once instead of
        // after the rest of the interval. The token is still looked at on the way.
        wait = std::chrono::nanoseconds::zero();
        continue;
      }
    } else {
      // The channel is left out once the proof is here: the server task closes it after its single
      // outcome, and a closed channel would be taken for a failed server.
      auto woke = co_await runtime::select(attempt.token.cancelled(), runtime::sleep_for(wait));
      if (woke.index() == 0) co_return fail(lumivare::errors::oauth_cancelled);
    }

    json body = json::object();
    body["codeVerifier"] = copy_string(verifier.view());
    if (proof) body["completionProof"] = copy_string(proof->view());
    body["id"] = server_attempt_id;
    auto reply = co_await attempt_request(state, attempt, "POST", kOAuthResultPath, std::move(body));
    if (!reply) co_return pass_on(reply);
    if (reply->status == 202) {
      // A 202 must also say "pending": true in its body; a 202 without it ends the attempt as an
      // invalid response.
      if (!reply->body.is_object() || reply->body.value("pending", json()) != json(true)) {
        co_return fail(lumivare::errors::invalid_auth_response_browser);
      }
      // Restores the normal interval, which the arrival of the proof or a 429 may have changed.
      wait = timings.oauth_poll_wait;
      continue;
    }
    if (reply->status == 429) {
      // Too many requests do not end the attempt; only the next wait changes, by what the reply
      // asks for and the timings allow.
      wait = oauth_retry_wait(reply->body, timings);
      continue;
    }
    if (reply->status >= 400) co_return std::unexpected(map_service_error(reply->status, reply->body));
    // A 200 that comes before the proof was sent is not accepted. It falls through to the refusal
    // below, where its strings are wiped first.
    if (reply->status == 200 && proof) co_return std::move(reply->body);
    wipe_json_strings(reply->body);
    co_return fail(lumivare::errors::invalid_auth_response_browser);
  }
}

// Step by step once the attempt is registered; every failure here is
// followed by the caller's clean-up, which withdraws the attempt.
runtime::Task<Result<json>> sign_in_through_browser(AppState& state, SignInSlots& sign_in, shell::AppHandle* app,
                                                    const std::string& provider, const Attempt& attempt,
                                                    const SignInTimings& timings, const LoopbackLimits& limits) {
  // A running security challenge is stopped: this sign-in replaces it.
  if (auto stopped = sign_in.cancel_security_challenge(); !stopped) co_return pass_on(stopped);
  auto device_id = copy_device_id(state);
  if (!device_id) co_return pass_on(device_id);

  {
    // Waiting for the session lock ends when the attempt is cancelled. The guard covers only this
    // block, so the session is free during the network requests and the long wait for the browser.
    auto guard = co_await state.session->lock(attempt.token);
    if (!guard) co_return fail(lumivare::errors::oauth_cancelled);
    // The attempt may have been replaced while it waited for the lock, so this test comes before
    // the others.
    if (auto current = require_current(attempt); !current) co_return pass_on(current);
    if (!state.uploads.may_change_account()) co_return fail(lumivare::errors::uploads_active_accounts);
    if ((*guard)->session) co_return fail(lumivare::errors::already_signed_in);
    // The entry itself is not used here. Opening it now makes an unavailable keyring fail the
    // sign-in before the user is sent to the browser.
    if (auto entry = co_await open_session_entry(state.config, timings.keyring); !entry) {
      co_return pass_on(entry);
    }
    (*guard)->pending_selection.reset();
    (*guard)->verified_challenge_token.reset();
  }

  auto capabilities = co_await attempt_request(state, attempt, "GET", kCapabilitiesApiPath, std::nullopt);
  if (!capabilities) co_return pass_on(capabilities);
  // Unlike the bootstrap, which falls back to a default, a failed capabilities request ends the
  // sign-in.
  if (capabilities->status >= 400) {
    co_return std::unexpected(map_service_error(capabilities->status, capabilities->body));
  }
  if (!oauth_provider_enabled(capabilities->body, provider)) co_return fail(kOAuthUnavailable);

  // The listener is bound before the start request because that request has to name the port.
  auto listener = bind_loopback_listener();
  if (!listener) co_return pass_on(listener);
  const std::uint16_t port = listener->port();
  // The body is sent with the start request, while the verifier in pair stays here for the polls
  // and the exchange.
  auto challenged = new_challenged_request(state.config);
  if (!challenged) co_return pass_on(challenged);
  CodeChallenge& pair = challenged->pair;
  json& start = challenged->body;
  start["loopbackPort"] = port;
  start["provider"] = provider;
  auto started = co_await attempt_request(state, attempt, "POST", kOAuthStartPath, std::move(start));
  if (!started) co_return pass_on(started);
  if (started->status >= 400) co_return std::unexpected(map_service_error(started->status, started->body));
  const json& reply = started->body;
  std::string server_attempt_id;
  std::string launch_url;
  // All three members must be strings, but only id and url are kept; the time limit of the flow
  // comes from timings.oauth_limit.
  for (const std::string_view name : {"id", "url", "expiresAt"}) {
    const std::string* member = json_string_at(reply, name);
    if (member == nullptr) co_return fail(lumivare::errors::invalid_auth_response_browser);
    if (name == "id") server_attempt_id = *member;
    if (name == "url") launch_url = *member;
  }
  // The address is checked against the attempt id and the service origin before anything is
  // recorded or opened.
  if (auto allowed = check_oauth_launch_url(launch_url, server_attempt_id, state.config.apiBaseUrl); !allowed) {
    co_return pass_on(allowed);
  }

  // The service now knows the attempt: from here on it can be withdrawn.
  {
    // The result is carried out of the mutex scope so that the withdrawal below runs without
    // holding the slot.
    Result<void> recorded;
    {
      auto held = attempt.slot.lock_or_error();
      if (!held) {
        recorded = pass_on(held);
      } else if (!is_current_attempt(held->get(), attempt.token, attempt.id)) {
        recorded = fail(lumivare::errors::oauth_cancelled);
      } else {
        held->get()->server_attempt_id = server_attempt_id;
        // A clone, because a cancel may take the slot's record away while this flow still polls
        // with its own verifier.
        held->get()->code_verifier = pair.verifier.clone();
      }
    }
    if (!recorded) {
      // The slot never received the server's id, so the caller's clean-up could not withdraw the
      // attempt at the service. This record is put together by hand to carry the id and the
      // verifier.
      cancel_pending_browser_sign_in(state, PendingBrowserSignIn{attempt.id, attempt.token, server_attempt_id,
                                                                 pair.verifier.clone(), std::nullopt});
      co_return pass_on(recorded);
    }
  }

  // Room for one is enough, since the server task sends a single outcome.
  auto loopback = std::make_shared<LoopbackOutcome>(1);
  // The server is started before the browser is opened, so that it is there to receive the
  // browser's return.
  runtime::spawn(run_loopback_server(loopback, std::move(*listener), port, server_attempt_id, attempt.token, limits));

  // The attempt is marked as launching under the mutex and the browser is
  // opened outside it: the opener waits for the main thread, which must be
  // free to take the mutex meanwhile. A cancel that meets the launch waits
  // for launch_finished instead (see PendingBrowserSignIn).
  const runtime::CancellationToken launch_finished;
  {
    // Test and mark happen under one hold of the mutex. A cancel therefore comes either before,
    // and this step fails, or after, and finds launch_finished to wait for.
    auto held = attempt.slot.lock_or_error();
    if (!held) co_return pass_on(held);
    if (!is_current_attempt(held->get(), attempt.token, attempt.id)) co_return fail(lumivare::errors::oauth_cancelled);
    held->get()->launch_finished = launch_finished;
  }
  bool opened = false;
  {
    // The inner scope makes the signal fire as soon as open_url returns; in the outer scope a
    // waiting cancel would be held up through the whole poll.
    const LaunchFinishedSignal signal(launch_finished);
    opened = app != nullptr && static_cast<bool>(app->open_url(launch_url));
  }
  if (!opened) co_return fail(lumivare::errors::browser_unavailable);

  // The limit starts once the browser is open and covers all polls together, not each one.
  const auto limit = runtime::Clock::now() + timings.oauth_limit;
  auto polled =
      co_await runtime::select(poll_oauth_result(state, attempt, server_attempt_id, pair.verifier, *loopback, timings),
                               runtime::sleep_until(limit));
  if (polled.index() == 1) co_return fail(lumivare::errors::oauth_expired);
  auto& final_reply = std::get<0>(polled);
  if (!final_reply) co_return pass_on(final_reply);

  // This guard is kept to the end of the function, through the exchange, so the session slot
  // cannot change between the checks and the new session or selection.
  auto guard = co_await state.session->lock(attempt.token);
  if (!guard) {
    // The final reply carries the sign-in code, so its strings are wiped on every way out from
    // here.
    wipe_json_strings(*final_reply);
    co_return fail(lumivare::errors::oauth_cancelled);
  }
  {
    // A session or an upload that appeared meanwhile ends the attempt as
    // a cancellation.
    auto held = attempt.slot.lock_or_error();
    if (!held) {
      wipe_json_strings(*final_reply);
      co_return pass_on(held);
    }
    if (!is_current_attempt(held->get(), attempt.token, attempt.id) || (*guard)->session ||
        !state.uploads.may_change_account()) {
      wipe_json_strings(*final_reply);
      co_return fail(lumivare::errors::oauth_cancelled);
    }
  }
  auto accounts = parse_oauth_accounts(*final_reply);
  // Wiped before the parse result is looked at, so success and failure are treated alike; what is
  // needed has been taken into accounts by now.
  wipe_json_strings(*final_reply);
  if (!accounts) co_return pass_on(accounts);

  Result<json> outcome;
  // A single account leaves nothing to choose and is exchanged for a session at once. Otherwise
  // the accounts are offered and the code waits in pending_selection.
  if (accounts->accounts.size() == 1) {
    BrowserSignInGuard exchange_guard{attempt.slot, attempt.token, attempt.id};
    std::string account_id = accounts->accounts[0]["id"].get<std::string>();
    outcome = co_await exchange_sign_in_code(**guard, state.http_client, state.config, exchange_guard,
                                             std::move(accounts->code), std::move(pair.verifier), std::move(account_id),
                                             *device_id, timings.keyring);
  } else {
    // The mutex is held until the selection is stored, so a cancel cannot slip in between the test
    // and the write. Nothing in this branch awaits while it is held.
    auto held = attempt.slot.lock_or_error();
    if (!held) co_return pass_on(held);
    if (!is_current_attempt(held->get(), attempt.token, attempt.id)) co_return fail(lumivare::errors::oauth_cancelled);
    auto selection_token = uuid_v4();
    if (!selection_token) co_return fail(lumivare::errors::native_state_unavailable);
    PendingSelection selection;
    selection.selection_token = *selection_token;
    selection.code = std::move(accounts->code);
    selection.code_verifier = std::move(pair.verifier);
    // Copied here, because the same list is moved into the offer below.
    selection.accounts = accounts->accounts;
    selection.created = std::chrono::steady_clock::now();
    // The selection keeps the attempt's token and id, which tie the later choice to this attempt;
    // on success the caller leaves the slot as it is.
    selection.cancellation = attempt.token;
    selection.browser_attempt_id = attempt.id;
    (*guard)->pending_selection.reset();
    (*guard)->pending_selection = std::move(selection);
    json offer = json::object();
    offer["requiresWorkspaceSelection"] = true;
    offer["selectionToken"] = *selection_token;
    offer["workspaces"] = std::move(accounts->accounts);
    outcome = std::move(offer);
  }
  if (!outcome) co_return outcome;
  // Sent only after a success and while the session guard is still held, so the event describes
  // the state just written.
  emit_session_event(app, **guard);
  co_return outcome;
}

}  // namespace

runtime::Task<Result<json>> run_browser_sign_in(AppState& state, SignInSlots& sign_in, shell::AppHandle* app,
                                                std::string provider, SignInTimings timings, LoopbackLimits limits) {
  if (auto settled = co_await reconcile_signed_out_state(state); !settled) {
    co_return pass_on(settled);
  }
  // Held until the flow ends, through the whole wait for the browser.
  auto account_guard = co_await lock_auth_mutex(state);
  if (auto idle = ensure_no_active_capture(state); !idle) co_return pass_on(idle);

  auto attempt_id = new_browser_attempt_id();
  if (!attempt_id) co_return fail(lumivare::errors::native_state_unavailable);
  const Attempt attempt{sign_in.browser_sign_in, runtime::CancellationToken(), *attempt_id};
  {
    std::optional<PendingBrowserSignIn> previous;
    {
      // Taking the old attempt out, entering the new one and cancelling the old token form one
      // step under the mutex, so the slot is never seen without an attempt in between.
      auto held = attempt.slot.lock_or_error();
      if (!held) co_return pass_on(held);
      previous = std::move(held->get());
      // The server's id and the verifier are still empty; they are filled in once the service has
      // answered the start request.
      held->get() = PendingBrowserSignIn{attempt.id, attempt.token, std::nullopt, SecretBuffer(), std::nullopt};
      if (previous) previous->token.cancel();
    }
    // The rest of the old attempt's withdrawal runs after the mutex has been released.
    cancel_pending_browser_sign_in(state, std::move(previous));
  }

  auto outcome = co_await sign_in_through_browser(state, sign_in, app, provider, attempt, timings, limits);
  if (!outcome) {
    // Withdraw this attempt, unless another command already took it.
    auto taken = take_browser_sign_in_attempt(attempt.slot, attempt.token, attempt.id);
    // A slot that cannot be locked replaces the flow's own error with this one.
    if (!taken) co_return pass_on(taken);
    cancel_pending_browser_sign_in(state, std::move(*taken));
  }
  // Released only after the clean-up, so the next account change finds the failed attempt already
  // taken out of the slot. The earlier returns release the lock through the guard's destructor.
  account_guard.unlock();
  co_return outcome;
}

runtime::Task<Result<json>> auth_oauth_cancel(AppState& state, SignInSlots& sign_in) {
  auto cancelled = co_await cancel_pending_sign_ins(state, sign_in);
  if (!cancelled) co_return pass_on(cancelled);
  // There is nothing to report on success, so the reply is JSON null.
  co_return json(nullptr);
}

}  // namespace lumivare::service
