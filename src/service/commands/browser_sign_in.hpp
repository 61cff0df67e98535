#pragma once
// Browser sign-in: auth_oauth_start runs the whole attempt (the service's
// launch page in the system browser, the loopback callback, polling the
// service for the outcome, then a session or a workspace choice);
// auth_oauth_cancel abandons it. At most one attempt exists per process,
// registered in the browser sign-in slot of SignInSlots; the flow holds
// account_lock from start to end, so auth_oauth_cancel (which takes no
// account_lock) is the way to stop a running attempt.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "base/crypto.hpp"
#include "core/command_handles.hpp"
#include "runtime/runtime.hpp"
#include "service/commands/sign_in_timings.hpp"

namespace lumivare::service {

struct SignInSlots;

// The providers auth_oauth_start accepts, byte for byte.
inline constexpr std::string_view kOAuthProviders[] = {"google", "apple"};

// The capabilities reply enables browser sign-in with this provider:
// `enabled` is true and `providers`.<provider> is true (JSON booleans).
bool oauth_provider_enabled(const nlohmann::json& capabilities, std::string_view provider);

// The only page we open for an attempt: the API origin, the path
// "/api/auth/desktop/oauth/launch", no user info or fragment, and a query
// of the single pair id={server_attempt_id}. invalid_auth_response when a
// URL cannot be parsed, oauth_destination_invalid otherwise.
Result<void> check_oauth_launch_url(std::string_view url, std::string_view server_attempt_id,
                                    std::string_view api_origin);

// The wait after a 429 from oauth/result: retryAfterMs clamped to the
// timings' bounds, the upper bound when it is missing, negative or not an
// integer.
std::chrono::milliseconds oauth_retry_wait(const nlohmann::json& body, const SignInTimings& timings);

struct OAuthAccounts {
  SecretBuffer code;
  // Each account reduced to its id, name, plan and role.
  std::vector<nlohmann::json> accounts;
};

// The final oauth/result reply: a code of 20 to 256 bytes and 1 to 1000
// accounts whose id, name, role and plan are texts of 1 to 4096 bytes.
// invalid_auth_response otherwise. The code is wiped from `body`.
Result<OAuthAccounts> parse_oauth_accounts(nlohmann::json& body);

// The flow behind auth_oauth_start; `provider` is one of kOAuthProviders.
runtime::Task<Result<nlohmann::json>> run_browser_sign_in(AppState& state, SignInSlots& sign_in, shell::AppHandle* app,
                                                          std::string provider, SignInTimings timings = {},
                                                          LoopbackLimits limits = {});

// null, also when no attempt is pending; native_state_unavailable when the
// slot's mutex is poisoned.
runtime::Task<Result<nlohmann::json>> auth_oauth_cancel(AppState& state, SignInSlots& sign_in);

}  // namespace lumivare::service
