#pragma once
// The security check the service may ask for before a password sign-in:
// auth_challenge opens the service's verification page in the system
// browser and polls until the person has passed it; the token it gets is
// kept in the session slot for the next auth_login and never shown to the
// web interface. auth_challenge_cancel stops it and forgets the token.

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "core/command_handles.hpp"
#include "runtime/runtime.hpp"
#include "service/commands/sign_in_timings.hpp"

namespace lumivare::service {

struct SignInSlots;

// The page to open must be the service's own challenge page for this
// challenge: the API origin, the path "/api/auth/desktop/challenge", no
// user info or fragment, and a query whose first `id` pair decodes to
// `challenge_id` (other pairs are allowed). challenge_destination_invalid
// otherwise; native_state_unavailable when either URL cannot be parsed.
Result<void> check_challenge_url(std::string_view url, std::string_view challenge_id, std::string_view api_origin);

// True for a token of 8 to 2047 bytes that begins with "desktop:".
bool is_accepted_challenge_token(std::string_view token) noexcept;

// {"verified": true} once the verification passed.
runtime::Task<Result<nlohmann::json>> auth_challenge(AppState& state, SignInSlots& sign_in, shell::AppHandle* app,
                                                     SignInTimings timings = {});

// null; native_state_unavailable when the challenge slot is poisoned.
runtime::Task<Result<nlohmann::json>> auth_challenge_cancel(AppState& state, SignInSlots& sign_in);

}  // namespace lumivare::service
