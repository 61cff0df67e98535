/*
 * Builds the owner that recordings are matched against from the current session. The waiting and
 * the trying variant differ only in how they get the session lock, and both use the same builder.
 * The check for an unchanged owner builds a second one and compares the two.
 */
#include "capture/commands/capture_owner_resolution.hpp"

#include "base/errors.hpp"
#include "base/json_members.hpp"
#include "base/pass_on.hpp"
#include "core/app_state.hpp"
#include "service/session_access.hpp"
#include "service/workspace_role.hpp"

namespace lumivare::capture {
// Only shrinks the view, so the result lives no longer than the argument's characters; "origin//"
// gives "origin", and "/" gives an empty view.
std::string_view capture_owner_origin(std::string_view api_origin) noexcept {
  while (api_origin.ends_with('/')) api_origin.remove_suffix(1);
  return api_origin;
}

Result<CaptureOwner> build_capture_owner(const std::optional<service::Session>& session, std::string_view api_origin,
                                         RoleCheck role) {
  if (!session) return fail(errors::signed_out_recordings);
  // The role is judged before the user's id, so a caller who may not record gets forbidden even
  // when the id is unusable.
  if (role == RoleCheck::may_record && !service::role_may_record(service::workspace_role(*session))) {
    return fail(errors::forbidden_recording);
  }
  const std::string* id = json_string_at(session->user, "id");
  if (id == nullptr || id->empty()) return fail(errors::native_state_unavailable);
  return CaptureOwner{std::string(capture_owner_origin(api_origin)), session->accountId, *id};
}

runtime::Task<Result<CaptureOwner>> resolve_capture_owner(AppState& state, RoleCheck role) {
  auto guard = co_await service::lock_session(state);
  auto owner = build_capture_owner(guard->session, state.config.apiBaseUrl, role);
  // Released only after the owner is built, because the builder reads the session in place.
  service::release_session_guard(guard);
  co_return owner;
}

Result<CaptureOwner> try_resolve_capture_owner(AppState& state, RoleCheck role) {
  auto guard = service::try_lock_session(state);
  if (!guard) return fail(errors::session_refreshing);
  return build_capture_owner((*guard)->session, state.config.apiBaseUrl, role);
}

Result<void> verify_capture_owner_unchanged(AppState& state, const CaptureOwner& owner, RoleCheck role) {
  auto current = try_resolve_capture_owner(state, role);
  // The role is checked again too: a caller who has since lost a recording role fails with
  // forbidden, not with capture_owner_changed.
  if (!current) return pass_on(current);
  if (!capture_owner_eq(*current, owner)) return fail(errors::capture_owner_changed);
  return {};
}

}  // namespace lumivare::capture
