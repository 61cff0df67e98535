/*
 * Builds request paths for documents, reads string members from JSON replies whatever their shape,
 * and holds the coroutines that admit or refuse an upload command. Each of these coroutines keeps
 * its session guard in a local, so the guard ends with its scope and the answer describes that
 * moment only.
 */
#include "uploads/document_service.hpp"

#include <utility>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "service/api_url.hpp"
#include "service/commands/api_request.hpp"
#include "service/workspace_role.hpp"
#include "uploads/upload_errors.hpp"

namespace lumivare::uploads {

Result<std::string> document_path(std::string_view document_id, std::string_view suffix) {
  if (!is_uuid_text(document_id)) return fail(upload_errors::invalid_upload_contract_prepare);
  std::string path = "/api/documents/" + service::api_path_segment(document_id);
  path += suffix;
  return path;
}

// The result refers into `reply` and must not outlive it. A "data" member counts even when null:
// {"data":null} gives null, not the whole reply.
const nlohmann::json& reply_document(const nlohmann::json& reply) {
  if (reply.is_object()) {
    const auto data = reply.find("data");
    if (data != reply.end()) return *data;
  }
  return reply;
}

bool json_string_is(const nlohmann::json& document, std::string_view name, std::string_view text) {
  const auto value = json_string_member(document, name);
  return value && *value == text;
}

std::optional<std::string> json_string_member(const nlohmann::json& document, std::string_view name) {
  if (!document.is_object()) return std::nullopt;
  const auto member = document.find(name);
  // get<std::string> throws on a number or null, so the type is tested first.
  if (member == document.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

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
  // `user` refers into the guarded session, so the id is copied out while `guard` is still held.
  const nlohmann::json& user = guard->session->user;
  const auto id = json_string_member(user, "id");
  if (!id) co_return fail(lumivare::errors::native_state_unavailable);
  co_return UploadSession{guard->session->accountId, *id};
}

runtime::Task<Result<service::SessionIdentity>> require_uploading_session(AppState& state) {
  // The role is looked at only once there is an identity, so an error of require_session comes
  // before forbidden.
  auto identity = co_await service::require_session(state);
  if (!identity) co_return std::unexpected(std::move(identity.error()));
  {
    auto guard = co_await service::lock_session(state);
    if (!may_upload(guard->session)) co_return fail(upload_errors::forbidden);
  }
  co_return std::move(*identity);
}

}  // namespace lumivare::uploads
