/*
 * Identifies, withdraws and cancels browser sign-in attempts that are pending in a shared slot.
 * Taking an attempt empties the slot only when the id matches, then cancels the attempt's token.
 * The record taken can be passed to cancel_pending_browser_sign_in, which starts a detached
 * request to the service if the attempt was registered there. A running security challenge has its
 * own slot and is cancelled separately.
 */
#include "service/commands/pending_browser_sign_in.hpp"

#include <chrono>
#include <utility>

#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "core/app_state.hpp"
#include "service/api_sender.hpp"

namespace lumivare::service {
namespace {

constexpr std::string_view kOAuthCancelPath = "/api/auth/desktop/oauth/cancel";
constexpr auto kRevokeLimit = std::chrono::seconds(5);

// Withdraws an abandoned attempt at the service. Runs detached with its own
// copies; nothing waits for it and its outcome is dropped.
runtime::Task<void> revoke_browser_sign_in_task(std::shared_ptr<HttpClient> client, AppConfig config,
                                                std::string server_attempt_id, SecretBuffer verifier) {
  nlohmann::json body = nlohmann::json::object();
  body["codeVerifier"] = copy_string(verifier.view());
  body["id"] = server_attempt_id;
  // The body now has its own copy, so the verifier need not stay in the coroutine frame while the
  // request runs.
  verifier.clear();
  const std::string path(kOAuthCancelPath);
  auto send = send_api_request(*client, config, "POST", path, std::move(body), std::nullopt);
  auto timed = timed_api_request(kRevokeLimit, std::move(send));
  (void)co_await poll_timed_api_request(std::move(timed));
}

}  // namespace

std::optional<BrowserAttemptId> new_browser_attempt_id() {
  BrowserAttemptId id{};
  if (!random_bytes(id)) return std::nullopt;
  // Version 4, variant 10xx: the layout of a random UUID.
  id[6] = static_cast<std::byte>((static_cast<unsigned>(id[6]) & 0x0F) | 0x40);
  // Only six bits are fixed across the two bytes, leaving 122 random ones. For example, 0xAB in
  // byte 6 becomes 0x4B and 0xE7 in byte 8 becomes 0xA7.
  id[8] = static_cast<std::byte>((static_cast<unsigned>(id[8]) & 0x3F) | 0x80);
  return id;
}

// Takes no lock itself, so the caller must hold the slot while it asks and for as long as it
// relies on the answer.
bool is_current_attempt(const std::optional<PendingBrowserSignIn>& slot, const runtime::CancellationToken& token,
                        const BrowserAttemptId& attempt_id) noexcept {
  return !token.is_cancelled() && slot && slot->attempt_id == attempt_id;
}

Result<std::optional<PendingBrowserSignIn>> take_browser_sign_in_attempt(BrowserSignInSlot& slot,
                                                                         const runtime::CancellationToken& token,
                                                                         const BrowserAttemptId& attempt_id) {
  std::optional<PendingBrowserSignIn> taken;
  {
    auto held = slot.lock_or_error();
    if (!held) return pass_on(held);
    auto& record = held->get();
    // A newer attempt may have replaced this one; its record stays in place and the caller gets
    // nothing.
    if (record && record->attempt_id == attempt_id) {
      taken = std::exchange(record, std::nullopt);
    }
  }
  // The attempt is over for whoever asks: its flow, its loopback server and
  // a workspace choice made from it all watch this token.
  token.cancel();
  return taken;
}

void cancel_pending_browser_sign_in(std::shared_ptr<HttpClient> client, const AppConfig& config,
                                    std::optional<PendingBrowserSignIn> record) {
  if (!record) return;
  // Without a server id the request could not name an attempt, so the record is simply dropped.
  if (!record->server_attempt_id || !client) return;
  // The task outlives this call, so it gets its own share of the client, a copy of the config and
  // the record's secrets by move.
  runtime::spawn(revoke_browser_sign_in_task(std::move(client), config, std::move(*record->server_attempt_id),
                                             std::move(record->code_verifier)));
}

void cancel_pending_browser_sign_in(AppState& state, std::optional<PendingBrowserSignIn> record) {
  cancel_pending_browser_sign_in(state.http_client, state.config, std::move(record));
}

Result<void> SignInSlots::cancel_security_challenge() {
  auto slot = security_challenge.lock_or_error();
  if (!slot) return pass_on(slot);
  // The slot is emptied before the token is cancelled, so a second call finds nothing and still
  // succeeds.
  if (std::optional<runtime::CancellationToken> running = std::exchange(slot->get(), std::nullopt)) running->cancel();
  return {};
}

}  // namespace lumivare::service
