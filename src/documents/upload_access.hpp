#pragma once
// Who may upload documents: the role and session checks of the upload
// commands.

#include <string>

#include "base/command_error.hpp"
#include "runtime/runtime.hpp"
#include "service/session_access.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::documents {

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

}  // namespace lumivare::documents
