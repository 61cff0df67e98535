#pragma once
// A member's role in the signed-in workspace, read from the service's role
// text in this one place, and what each role may do. The session keeps the
// text as the service sent it (it is stored and shown as it came); callers
// ask these rules rather than compare the text.

#include <string_view>

namespace lumivare::service {

struct Session;

enum class WorkspaceRole {
  owner,
  admin,
  member,
  // Any other word, and a known one in another letter case.
  other,
};

// Compared exactly: the whole text, case-sensitive.
WorkspaceRole parse_workspace_role(std::string_view text) noexcept;
WorkspaceRole workspace_role(const Session& session) noexcept;

// Record, and change saved recordings: owner, admin and member.
bool role_may_record(WorkspaceRole role) noexcept;
// Upload documents: owner, admin and member.
bool role_may_upload_documents(WorkspaceRole role) noexcept;
// Have the service process an uploaded recording again: owner and admin.
bool role_may_retry_processing(WorkspaceRole role) noexcept;

}  // namespace lumivare::service
