// What browser sign-in accepts from the service: its capabilities, the
// launch address, the wait after a 429 and the final accounts.

#include <algorithm>
#include <cstdint>

#include "base/errors.hpp"
#include "base/json_members.hpp"
#include "service/api_sender.hpp"
#include "service/commands/browser_sign_in.hpp"
#include "service/commands/loopback_server.hpp"
#include "service/commands/sign_in_url.hpp"

namespace lumivare::service {
namespace {

using nlohmann::json;

// Compared with the parsed path as a whole, so a trailing slash or a longer path is refused.
constexpr std::string_view kLaunchPath = "/api/auth/desktop/oauth/launch";
constexpr std::size_t kServerAttemptIdLength = 43;
constexpr std::size_t kMinCodeBytes = 20;
constexpr std::size_t kMaxCodeBytes = 256;
constexpr std::size_t kMaxAccounts = 1000;
constexpr std::size_t kMaxAccountTextBytes = 4096;
constexpr ErrorText kOauthDestinationInvalid{"oauth_destination_invalid",
                                             "The browser sign-in destination is not permitted."};

// Strict about type: the string "true", the number 1 and null all count as false. A value that is
// not an object does too, so a malformed reply turns the feature off.
bool is_true(const json& object, std::string_view name) {
  if (!object.is_object()) return false;
  const auto member = object.find(name);
  return member != object.end() && member->is_boolean() && member->get<bool>();
}

}  // namespace

bool oauth_provider_enabled(const json& capabilities, std::string_view provider) {
  // The first test also proves that capabilities is an object. The key must be checked before the
  // lookup below, because operator[] on a const json is undefined for an absent key.
  if (!is_true(capabilities, "enabled") || !capabilities.contains("providers")) return false;
  return is_true(capabilities["providers"], provider);
}

Result<void> check_oauth_launch_url(std::string_view url, std::string_view server_attempt_id,
                                    std::string_view api_origin) {
  // The checks below compare parsed components. A prefix test on the text would also accept a
  // longer host name that merely begins with the origin.
  const auto launch = parse_absolute_url(url);
  const auto origin = parse_absolute_url(api_origin);
  if (!launch || !origin) return fail(lumivare::errors::invalid_auth_response_browser);
  const auto pairs = decode_form_pairs(launch->query.value_or(std::string()));
  if (server_attempt_id.size() != kServerAttemptIdLength || is_base64url_text(server_attempt_id)) {
    return fail(kOauthDestinationInvalid);
  }
  if (!same_origin(*launch, *origin)) return fail(kOauthDestinationInvalid);
  if (launch->path != kLaunchPath) return fail(kOauthDestinationInvalid);
  if (!launch->user.empty() || !launch->password.empty() || launch->has_fragment) return fail(kOauthDestinationInvalid);
  // Exactly one pair, so a repeated id is refused even when both values match. The count is tested
  // first because pairs[0] does not exist in an empty list.
  if (pairs.size() != 1 || pairs[0].first != "id" || pairs[0].second != server_attempt_id) {
    return fail(kOauthDestinationInvalid);
  }
  return {};
}

// With bounds of, say, 1000 and 10000 ms, a value of 250 gives 1000, 4000 stays as it is and 60000
// gives 10000.
std::chrono::milliseconds oauth_retry_wait(const json& body, const SignInTimings& timings) {
  if (!body.is_object()) return timings.oauth_retry_max;
  const auto member = body.find("retryAfterMs");
  if (member == body.end()) return timings.oauth_retry_max;
  std::chrono::milliseconds wait = timings.oauth_retry_max;
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    // Compared while still unsigned: a value above the signed 64-bit range could turn negative in
    // the cast. Anything at or above the maximum keeps the initial wait.
    if (value < static_cast<std::uint64_t>(timings.oauth_retry_max.count())) {
      wait = std::chrono::milliseconds(static_cast<std::int64_t>(value));
    }
  } else if (member->is_number_integer() && member->get<std::int64_t>() >= 0) {
    // The JSON parser stores non-negative integers as unsigned, so this branch serves values that
    // were stored as signed. Negative numbers, fractions and other types fall through to the
    // maximum.
    wait = std::min(timings.oauth_retry_max, std::chrono::milliseconds(member->get<std::int64_t>()));
  } else {
    return timings.oauth_retry_max;
  }
  return std::clamp(wait, timings.oauth_retry_min, timings.oauth_retry_max);
}

Result<OAuthAccounts> parse_oauth_accounts(json& body) {
  // Wipes on every return, refusals included. The contains test matters because operator[] on a
  // mutable object would insert a missing "code".
  struct WipeCode {
    json& body;
    ~WipeCode() {
      if (body.is_object() && body.contains("code")) wipe_json_strings(body["code"]);
    }
  } wipe_code{body};
  const std::string* code = json_string_at(body, "code");
  if (code == nullptr || code->size() < kMinCodeBytes || code->size() > kMaxCodeBytes) {
    return fail(lumivare::errors::invalid_auth_response_browser);
  }
  const auto accounts = body.find("accounts");
  if (accounts == body.end() || !accounts->is_array() || accounts->empty() || accounts->size() > kMaxAccounts) {
    return fail(lumivare::errors::invalid_auth_response_browser);
  }
  OAuthAccounts parsed;
  parsed.accounts.reserve(accounts->size());
  for (const json& account : *accounts) {
    json reduced = json::object();
    for (const std::string_view name : {"id", "name", "role", "plan"}) {
      const std::string* text = json_string_at(account, name);
      if (text == nullptr || text->empty() || text->size() > kMaxAccountTextBytes) {
        // One bad account refuses the whole reply; the accounts already reduced are dropped with
        // it.
        return fail(lumivare::errors::invalid_auth_response_browser);
      }
      reduced[std::string(name)] = *text;
    }
    parsed.accounts.push_back(std::move(reduced));
  }
  // `code` points into `body`, so the copy has to be made before wipe_code runs at the end of the
  // scope.
  parsed.code = SecretBuffer(*code);
  return parsed;
}

}  // namespace lumivare::service
