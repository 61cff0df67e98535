#pragma once
// Who the caller of a recording command is, as a CaptureOwner made from the
// signed-in session: the configured service API origin (trailing "/"
// removed), the session's account and its user's id. A recording is visible
// only to an equal owner, so this is what keeps one account's recordings
// away from another.
//
// Lock order: `session_lock` is waited for only while nothing else is held
// (resolve_capture_owner); under `account_lock` it is only tried
// (try_resolve_capture_owner, verify_capture_owner_unchanged), so an account
// change that holds `account_lock` and then `session_lock` cannot deadlock
// with a command.

#include <optional>
#include <string_view>

#include "base/command_error.hpp"
#include "capture/store/capture_types.hpp"
#include "runtime/runtime.hpp"
#include "service/session.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::capture {

// Whether the caller's workspace role is checked: the commands that start
// or change recordings need a role that may record ("owner", "admin" or
// "member"); those that only read one take any signed-in role.
enum class RoleCheck : bool { any_role, may_record };

// The apiOrigin of every owner: the configured origin without its trailing
// "/" characters, so a configuration with or without them gives one owner.
std::string_view capture_owner_origin(std::string_view api_origin) noexcept;

// From the session slot's content (the caller holds `session_lock`):
// signed_out without a session; forbidden when `role` is may_record and the
// role is not exactly "owner", "admin" or "member"; native_state_unavailable
// when the user's "id" is missing, not a string or empty.
Result<CaptureOwner> build_capture_owner(const std::optional<service::Session>& session, std::string_view api_origin,
                                         RoleCheck role);

// Waits for `session_lock`, builds the owner and releases the lock.
runtime::Task<Result<CaptureOwner>> resolve_capture_owner(AppState& state, RoleCheck role);

// As above without waiting: session_refreshing while a change (a sign-in,
// a sign-out, a token refresh) holds the lock or waits for it; other
// readers never make it fail.
Result<CaptureOwner> try_resolve_capture_owner(AppState& state, RoleCheck role);

// The owner must still be `owner` (tried, never waited for):
// capture_owner_changed when another account, user or origin is signed in.
Result<void> verify_capture_owner_unchanged(AppState& state, const CaptureOwner& owner, RoleCheck role);

}  // namespace lumivare::capture
