#pragma once
// What the uploads share about the service's documents: the paths of one
// document, how a reply's document is read, the role and session checks of
// the upload commands.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "runtime/runtime.hpp"
#include "service/session_access.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::uploads {

// "/api/documents/{documentId}" plus `suffix` ("", "/raw", "/complete",
// "/reprocess"). A document id read back from upload-queue.json could have
// been edited into anything, so it goes into a path only when it reads as a
// UUID, and then as one escaped segment; otherwise invalid_upload_contract
// "Lumivare could not prepare this upload." and nothing may be sent.
Result<std::string> document_path(std::string_view document_id, std::string_view suffix = {});

// The document of a reply: its member "data" when it has one, else the
// reply itself.
const nlohmann::json& reply_document(const nlohmann::json& reply);

// True when `document` has a member `name` that is a JSON string with
// exactly `text`.
bool json_string_is(const nlohmann::json& document, std::string_view name, std::string_view text);

// The member `name` when it is a JSON string; otherwise nothing.
std::optional<std::string> json_string_member(const nlohmann::json& document, std::string_view name);

// The role check that comes first in picking and queueing: forbidden
// without a session or with another role (a signed-out caller gets
// forbidden too).
runtime::Task<Result<void>> require_upload_role(AppState& state);

// The session's account and user for the upload commands, without the
// signed-out reconciliation: signed_out "Sign in to upload a document.",
// native_state_unavailable when the user has no string id.
struct UploadSession {
  std::string accountId;
  std::string userId;
};
runtime::Task<Result<UploadSession>> require_upload_session(AppState& state);

// require_session followed by the role check, for the commands that upload
// or complete a document on a stored job (confirm, retry).
runtime::Task<Result<service::SessionIdentity>> require_uploading_session(AppState& state);

}  // namespace lumivare::uploads
