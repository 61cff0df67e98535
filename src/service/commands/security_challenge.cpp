/*
 * A verification runs as one long coroutine: it ends a pending browser sign-in, puts its own
 * cancellation token in the shared slot, asks the service for a challenge, opens the checked page
 * and polls for the verified token. The cancel command reaches that coroutine only through the
 * token in the slot. The result is kept in the session state under the session lock, for a later
 * sign-in. Both commands cancel the running challenge first and clear the kept token second; with
 * the check before storing, this keeps a challenge that finishes late from leaving its token
 * behind.
 */
#include "service/commands/security_challenge.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/errors.hpp"
#include "base/json_members.hpp"
#include "base/pass_on.hpp"
#include "core/app_state.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/time.hpp"
#include "service/api_sender.hpp"
#include "service/commands/login.hpp"
#include "service/commands/pending_browser_sign_in.hpp"
#include "service/commands/session_end.hpp"
#include "service/commands/sign_in_url.hpp"
#include "service/service_error.hpp"
#include "service/session_access.hpp"
#include "shell/app_handle.hpp"

namespace lumivare::service {
namespace {

using nlohmann::json;

constexpr std::string_view kChallengeStartPath = "/api/auth/desktop/challenge/start";
constexpr std::string_view kChallengeResultPath = "/api/auth/desktop/challenge/result";
constexpr std::string_view kChallengePagePath = "/api/auth/desktop/challenge";
constexpr std::string_view kTokenPrefix = "desktop:";
constexpr std::size_t kMinTokenBytes = 8;
// Both lengths count the prefix, which is 8 bytes itself, so at most 2039 bytes can follow it.
constexpr std::size_t kMaxTokenBytes = 2047;

constexpr ErrorText kDestinationInvalid{"challenge_destination_invalid",
                                        "The security verification destination is not permitted."};
constexpr ErrorText kVerificationCancelled{"verification_cancelled", "Security verification was cancelled."};
constexpr ErrorText kVerificationExpired{"verification_expired",
                                         "Security verification expired. Start it again to continue."};

// Forgets a verified token held for the next sign-in (wiped as it goes).
runtime::Task<void> clear_verified_token(AppState& state) {
  auto guard = co_await lock_session_for_change(state);
  guard->verified_challenge_token.reset();
}

// Polls until the service hands over the token; every wait and every
// request gives way to the challenge's token.
runtime::Task<Result<SecretBuffer>> poll_challenge(AppState& state, const runtime::CancellationToken& token,
                                                   const std::string& challenge_id, const SecretBuffer& verifier,
                                                   const SignInTimings& timings) {
  // Each round waits first and asks second, so the first request goes out one full wait after the
  // page was opened. With 3 polls there are three waits and three requests before the challenge
  // expires; with 0 it expires without a request.
  for (std::size_t attempt = 0; attempt < timings.challenge_polls; ++attempt) {
    auto wait = runtime::sleep_for(timings.challenge_poll_wait);
    if (!co_await runtime::with_cancellation(token, std::move(wait))) co_return fail(kVerificationCancelled);

    // Built anew in each round, because the send takes the body by move.
    json body = json::object();
    body["codeVerifier"] = copy_string(verifier.view());
    body["id"] = challenge_id;
    const std::string path(kChallengeResultPath);
    auto send = send_api_request(*state.http_client, state.config, "POST", path, std::move(body), std::nullopt);
    auto reply = co_await runtime::with_cancellation(token, std::move(send));
    // Two layers: an empty outer value means the token was cancelled, an error inside means the
    // request itself failed. A failed request ends the polling; only a 202 answer leads to another
    // round.
    if (!reply) co_return fail(kVerificationCancelled);
    if (!*reply) co_return pass_on(*reply);
    ApiReply& answer = **reply;
    if (answer.status == 202) continue;
    if (answer.status >= 400) co_return std::unexpected(map_service_error(answer.status, answer.body));
    const std::string* verified = json_string_at(answer.body, "turnstileToken");
    if (verified == nullptr || !is_accepted_challenge_token(*verified)) {
      wipe_json_strings(answer.body);
      co_return fail(lumivare::errors::native_state_unavailable);
    }
    // The string lies inside the answer's JSON, so it has to be copied out before the wipe.
    SecretBuffer kept(*verified);
    wipe_json_strings(answer.body);
    co_return kept;
  }
  co_return fail(kVerificationExpired);
}

}  // namespace

Result<void> check_challenge_url(std::string_view url, std::string_view challenge_id, std::string_view api_origin) {
  const auto page = parse_absolute_url(url);
  const auto origin = parse_absolute_url(api_origin);
  if (!page || !origin) return fail(lumivare::errors::native_state_unavailable);
  if (!same_origin(*page, *origin)) return fail(kDestinationInvalid);
  if (page->path != kChallengePagePath) return fail(kDestinationInvalid);
  if (!page->user.empty() || !page->password.empty() || page->has_fragment) return fail(kDestinationInvalid);
  // The first `id` decides. For challenge "abc", "id=abc&id=x" passes and "id=x&id=abc" is
  // refused; a query without any `id` falls through to the refusal at the end.
  for (const auto& [name, value] : decode_form_pairs(page->query.value_or(std::string()))) {
    if (name != "id") continue;
    if (value == challenge_id) return {};
    return fail(kDestinationInvalid);
  }
  return fail(kDestinationInvalid);
}

bool is_accepted_challenge_token(std::string_view token) noexcept {
  return token.size() >= kMinTokenBytes && token.size() <= kMaxTokenBytes && token.substr(0, 8) == kTokenPrefix;
}

runtime::Task<Result<json>> auth_challenge(AppState& state, SignInSlots& sign_in, shell::AppHandle* app,
                                           SignInTimings timings) {
  // Its own statement: g++ 12 mishandles a co_await in an if condition.
  auto cancelled = co_await cancel_pending_sign_ins(state, sign_in);
  if (!cancelled) {
    co_return pass_on(cancelled);
  }
  // This verification's token replaces (and stops) the previous one's.
  runtime::CancellationToken token;
  {
    // This block ends the hold on the slot's mutex before the next co_await. The old token is
    // swapped for the new one within one hold, so a cancel finds one or the other, never an empty
    // slot in between.
    auto slot = sign_in.security_challenge.lock_or_error();
    if (!slot) co_return pass_on(slot);
    std::optional<runtime::CancellationToken> previous = std::move(slot->get());
    slot->get() = token;
    if (previous) previous->cancel();
  }
  co_await clear_verified_token(state);

  auto challenged = new_challenged_request(state.config);
  if (!challenged) co_return pass_on(challenged);
  CodeChallenge& pair = challenged->pair;
  json& start = challenged->body;
  const std::string start_path(kChallengeStartPath);
  auto reply =
      co_await send_api_request(*state.http_client, state.config, "POST", start_path, std::move(start), std::nullopt);
  if (!reply) co_return pass_on(reply);
  if (reply->status >= 400) co_return std::unexpected(map_service_error(reply->status, reply->body));
  const std::string* challenge_id = json_string_at(reply->body, "id");
  const std::string* page = json_string_at(reply->body, "url");
  if (challenge_id == nullptr || page == nullptr) co_return fail(lumivare::errors::native_state_unavailable);
  // The address comes out of the reply, so it has to pass this check before the system browser
  // gets it.
  if (auto allowed = check_challenge_url(*page, *challenge_id, state.config.apiBaseUrl); !allowed) {
    co_return pass_on(allowed);
  }
  if (app == nullptr || !app->open_url(*page)) co_return fail(lumivare::errors::browser_unavailable);

  const std::string id = *challenge_id;
  // The poll takes the id and the verifier by reference across its suspensions; both are owned by
  // this coroutine, which outlasts it.
  auto verified = co_await poll_challenge(state, token, id, pair.verifier, timings);
  // Cleared before the outcome is looked at, so that a failed or cancelled poll drops the verifier
  // too.
  pair.verifier.clear();
  if (!verified) co_return pass_on(verified);

  auto guard = co_await lock_session_for_change(state);
  // A cancel may arrive between the last answer and this lock. If it came first, the check sees it
  // and nothing is stored; if it comes after the store, its own clearing waits for this lock and
  // removes the token.
  if (token.is_cancelled()) co_return fail(kVerificationCancelled);
  guard->verified_challenge_token.reset();
  guard->verified_challenge_token = std::move(*verified);
  guard.unlock();
  json result = json::object();
  result["verified"] = true;
  co_return result;
}

runtime::Task<Result<json>> auth_challenge_cancel(AppState& state, SignInSlots& sign_in) {
  if (auto stopped = sign_in.cancel_security_challenge(); !stopped) {
    co_return pass_on(stopped);
  }
  // Also forgets the token of a challenge that had already finished. When the slot is poisoned,
  // the return above leaves a kept token in place.
  co_await clear_verified_token(state);
  co_return json(nullptr);
}

}  // namespace lumivare::service
