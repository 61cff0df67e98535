/*
 * Guards the upload commands by reading the shared session under its lock. Each check is a
 * coroutine that returns either a value or an error, and copies out what the caller needs, so
 * nothing refers to the session once the lock is released.
 */
#include "documents/upload_access.hpp"

#include <utility>

#include "base/errors.hpp"
#include "base/json_members.hpp"
#include "base/pass_on.hpp"
#include "documents/upload_errors.hpp"
#include "service/workspace_role.hpp"

namespace lumivare::documents {
namespace {

bool may_upload(const std::optional<service::Session>& session) noexcept {
  return session && service::role_may_upload_documents(service::workspace_role(*session));
}

}  // namespace

runtime::Task<Result<void>> require_upload_role(AppState& state) {
  auto guard = co_await service::lock_session(state);
  if (!may_upload(guard->session)) co_return fail(upload_errors::forbidden);
  co_return Result<void>();
}

runtime::Task<Result<UploadSession>> require_upload_session(AppState& state) {
  auto guard = co_await service::lock_session(state);
  if (!guard->session) co_return fail(lumivare::errors::signed_out_document);
  // This reference points into the session, so it is valid only while the guard is held.
  const nlohmann::json& user = guard->session->user;
  const auto id = json_string_member(user, "id");
  if (!id) co_return fail(lumivare::errors::native_state_unavailable);
  co_return UploadSession{guard->session->accountId, *id};
}

runtime::Task<Result<service::SessionIdentity>> require_uploading_session(AppState& state) {
  auto identity = co_await service::require_session(state);
  if (!identity) co_return pass_on(identity);
  {
    // The role is read under a new lock after require_session has returned. If the session has
    // gone in between, may_upload is false and the result is forbidden.
    auto guard = co_await service::lock_session(state);
    if (!may_upload(guard->session)) co_return fail(upload_errors::forbidden);
  }
  co_return std::move(*identity);
}

}  // namespace lumivare::documents
