/*
 * Turns an email and password into one POST to the service, and the reply into a session, a
 * pending workspace choice or an error. auth_login takes account_lock and then session_lock and
 * holds both across the request, so its checks on the slot still hold when the reply arrives.
 * new_challenged_request and device_descriptor build the body, while the matching verifier stays
 * in memory. A 409 that asks for an account hands that verifier to offer_workspace_choice, which
 * stores it beside the code; other replies below 400 go to complete_sign_in.
 */
#include "service/commands/login.hpp"

#include <openssl/evp.h>

#include <array>
#include <utility>

#include "base/errors.hpp"
#include "base/json_members.hpp"
#include "base/pass_on.hpp"
#include "base/text.hpp"
#include "core/app_state.hpp"
#include "core/preferences.hpp"
#include "service/api_sender.hpp"
#include "service/commands/session_end.hpp"
#include "service/commands/workspace_selection.hpp"
#include "service/keyring.hpp"
#include "service/service_error.hpp"
#include "service/session_access.hpp"
#include "shell/events.hpp"

namespace lumivare::service {
namespace {

using nlohmann::json;

constexpr std::string_view kLoginPath = "/api/auth/desktop/login";
// Both limits count bytes, not characters, and a value of exactly the limit still passes.
constexpr std::size_t kMaxEmailBytes = 254;
constexpr std::size_t kMaxPasswordBytes = 512;
constexpr std::size_t kBuildRevisionCharacters = 40;

// The 409 reply that asks for a workspace: the code and the accounts go
// into a new PendingSelection that replaces any other.
Result<json> offer_workspace_choice(SessionSlot& slot, json& body, SecretBuffer verifier) {
  // The contains tests keep operator[] from adding a null member to a reply that lacks one.
  const json* code = body.is_object() && body.contains("code") ? &body["code"] : nullptr;
  const json* accounts = body.is_object() && body.contains("accounts") ? &body["accounts"] : nullptr;
  if (code == nullptr || !code->is_string() || accounts == nullptr || !accounts->is_array()) {
    wipe_json_strings(body);
    return fail(lumivare::errors::invalid_auth_response_selection);
  }
  // Made before the slot is touched, so a failing random source leaves it as it was.
  auto selection_token = uuid_v4();
  if (!selection_token) {
    wipe_json_strings(body);
    return fail(lumivare::errors::native_state_unavailable);
  }
  PendingSelection selection;
  selection.selection_token = *selection_token;
  selection.code = SecretBuffer(code->get_ref<const std::string&>());
  // The code and its verifier are kept together, because the request that later redeems the code
  // has to prove possession with this verifier.
  selection.code_verifier = std::move(verifier);
  selection.accounts = accounts->get_ref<const json::array_t&>();
  // A steady clock, so changes to the wall clock cannot alter the measured age of the selection.
  selection.created = std::chrono::steady_clock::now();
  json reply = json::object();
  // The caller gets the selection token and the accounts, but neither the code nor the verifier.
  reply["requiresWorkspaceSelection"] = true;
  reply["selectionToken"] = *selection_token;
  reply["workspaces"] = *accounts;
  // Safe to clear only now: selection.code already holds its own copy.
  wipe_json_strings(body["code"]);
  slot.pending_selection.reset();
  slot.pending_selection = std::move(selection);
  return reply;
}

}  // namespace

// Returns an empty string when the digest fails. That cannot be mistaken for a result, since even
// empty text hashes to 43 characters.
std::string sha256_base64url(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1) return {};
  // Standard base64 of 32 bytes is 44 characters with one "=".
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest_size));
  std::string out;
  for (int i = 0; i < length; ++i) {
    const char c = static_cast<char>(encoded[static_cast<std::size_t>(i)]);
    // Padding occurs only at the end, so stopping here drops it: 44 characters become 43. The next
    // line swaps the two characters that base64url replaces.
    if (c == '=') break;
    out.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
  }
  return out;
}

std::optional<CodeChallenge> new_code_challenge() {
  CodeChallenge pair;
  for (int i = 0; i < 3; ++i) {
    auto uuid = uuid_v4();
    if (!uuid) return std::nullopt;
    for (const char c : *uuid) {
      // Each UUID has 36 characters, 4 of them hyphens, so three rounds append 3 * 32 = 96 digits.
      if (c != '-') pair.verifier.append(std::string_view(&c, 1));
    }
    // This temporary string holds a third of the secret verifier.
    wipe_string(*uuid);
  }
  // The hash covers the 96 text characters, not the bytes they encode, so the service must hash
  // the verifier exactly as it is sent.
  pair.challenge = sha256_base64url(pair.verifier.view());
  return pair;
}

Result<ChallengedRequest> new_challenged_request(const AppConfig& config) {
  auto pair = new_code_challenge();
  if (!pair) return fail(lumivare::errors::native_state_unavailable);
  json body = json::object();
  body["app"] = config.environment;
  body["codeChallenge"] = pair->challenge;
  return ChallengedRequest{std::move(*pair), std::move(body)};
}

json device_descriptor(const AppConfig& config, std::string_view device_id) {
  json device = json::object();
  device["appBuild"] = std::string(first_characters(config.buildSha, kBuildRevisionCharacters));
  device["appVersion"] = config.version;
  device["deviceId"] = std::string(device_id);
  device["deviceName"] = "Lumivare on " + config.platform;
  device["platform"] = config.platform;
  return device;
}

Result<std::string> copy_device_id(AppState& state) {
  if (!state.preferences) return fail(lumivare::errors::native_state_unavailable);
  // The mutex is held only until this function returns, so auth_login does not keep it while
  // waiting for the network.
  auto preferences = state.preferences->lock_or_error();
  if (!preferences) return pass_on(preferences);
  return (*preferences)->deviceId;
}

// Reads the slot, so the caller must still hold session_lock. After a workspace choice is offered
// there is no session yet, and the event carries null.
void emit_session_event(shell::AppHandle* app, const SessionSlot& slot) {
  if (app == nullptr) return;
  json payload = json::object();
  payload["session"] = slot.session ? session_view(*slot.session) : json(nullptr);
  (void)shell::emit_ui_event(*app, "desktop:session", payload);
}

JsonRead<LoginRequest> read_login_request(const json& value) {
  auto record = read_record(value);
  if (!record) return pass_on(record);
  static constexpr std::array<std::string_view, 3> kKnown{"email", "password", "turnstileToken"};
  // Unknown members are refused before any value is read, so a misspelt optional field gives an
  // error and is not silently ignored.
  if (auto known = record->refuse_unknown_members(kKnown); !known) return pass_on(known);
  LoginRequest request;
  auto email = record->required_string("email");
  if (!email) return pass_on(email);
  request.email = std::move(*email);
  // Read as a raw value rather than through required_string, so the password goes straight into a
  // SecretBuffer without an ordinary string in between.
  auto password = record->required("password");
  if (!password) return pass_on(password);
  if (!(*password)->is_string()) return std::unexpected(describe_type_mismatch(**password, "a string"));
  request.password = SecretBuffer((*password)->get_ref<const std::string&>());
  auto turnstile = record->optional_string("turnstileToken");
  if (!turnstile) return pass_on(turnstile);
  request.turnstileToken = std::move(*turnstile);
  return request;
}

runtime::Task<Result<json>> auth_login(AppState& state, SignInSlots& sign_in, shell::AppHandle* app,
                                       LoginRequest request, SignInTimings timings) {
  if (auto settled = co_await reconcile_signed_out_state(state); !settled) {
    co_return pass_on(settled);
  }
  // account_lock first, session_lock second, as every account change.
  auto account_guard = co_await lock_auth_mutex(state);
  if (auto idle = ensure_no_active_capture(state); !idle) co_return pass_on(idle);
  if (!state.uploads.may_change_account()) co_return fail(lumivare::errors::uploads_active_accounts);
  // Its own statement: g++ 12 mishandles a co_await in an if condition.
  auto cancelled = co_await cancel_pending_sign_ins(state, sign_in);
  if (!cancelled) {
    co_return pass_on(cancelled);
  }
  auto device_id = copy_device_id(state);
  if (!device_id) co_return pass_on(device_id);

  auto guard = co_await lock_session_for_change(state);
  // Asked again because the waits since the first check may have let an upload start.
  if (!state.uploads.may_change_account()) co_return fail(lumivare::errors::uploads_active_accounts);
  if (guard->session) co_return fail(lumivare::errors::already_signed_in);
  // An earlier workspace choice is given up here, even if this attempt then fails on its
  // credentials.
  guard->pending_selection.reset();

  // A view into request.email, which must stay unchanged until the body has its copy. The size
  // limit applies to the untrimmed text: 250 bytes plus 10 spaces is refused.
  const std::string_view email = trim_unicode_whitespace(request.email);
  if (request.email.size() > kMaxEmailBytes || request.password.size() > kMaxPasswordBytes || email.empty() ||
      request.password.empty()) {
    co_return fail(lumivare::errors::invalid_credentials_local);
  }
  // An unusable keyring shows before anything is sent to the service.
  if (auto entry = co_await open_session_entry(state.config, timings.keyring); !entry) {
    co_return pass_on(entry);
  }
  auto challenged = new_challenged_request(state.config);
  if (!challenged) co_return pass_on(challenged);
  // References into `challenged`, which must outlive them. Moving the body out later leaves the
  // verifier in place for a 409.
  CodeChallenge& pair = challenged->pair;
  json& body = challenged->body;
  body["device"] = device_descriptor(state.config, *device_id);
  body["email"] = std::string(email);
  body["password"] = copy_string(request.password.view());
  request.password.clear();
  // A verified challenge token is used once, whatever the outcome; it beats
  // the token the web interface sent.
  if (guard->verified_challenge_token) {
    body["turnstileToken"] = copy_string(guard->verified_challenge_token->view());
    // Dropped before sending, so a request that fails on the way uses it up as well.
    guard->verified_challenge_token.reset();
  } else if (request.turnstileToken) {
    body["turnstileToken"] = *request.turnstileToken;
  }

  // The sender wipes the strings of the body it was given.
  const std::string path(kLoginPath);
  auto reply = co_await send_api_request(*state.http_client, state.config, "POST", path, std::move(body), std::nullopt);
  if (!reply) co_return pass_on(reply);

  Result<json> outcome;
  // Tested before the general error branch, which would otherwise turn this 409 into a plain
  // failure. A 409 with a different error code still goes there.
  if (reply->status == 409 && json_string_is(reply->body, "error", "account_selection_required")) {
    outcome = offer_workspace_choice(*guard, reply->body, std::move(pair.verifier));
  } else if (reply->status >= 400) {
    outcome = std::unexpected(map_service_error(reply->status, reply->body));
  } else {
    outcome =
        co_await complete_sign_in(*guard, *state.http_client, state.config, std::move(reply->body), timings.keyring);
  }
  // On failure no event is sent, and the guards release their locks as they go out of scope,
  // session_lock first.
  if (!outcome) co_return outcome;
  emit_session_event(app, *guard);
  // Released in the reverse of the order taken, and only after the event has read the slot.
  guard.unlock();
  account_guard.unlock();
  co_return outcome;
}

}  // namespace lumivare::service
