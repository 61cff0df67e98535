/*
 * Turns the role text into an enumerator and looks its rights up in a single switch, so that the
 * three permission checks draw on the same row for a role; text that matches no known role ends
 * with every right refused.
 */
#include "service/workspace_role.hpp"

#include "service/session.hpp"

namespace lumivare::service {
namespace {

struct RoleRights {
  bool record;
  bool upload_documents;
  bool retry_processing;
};

// Every role's rights in one table; the compiler warns of a new role until
// it has its row.
constexpr RoleRights rights_of(WorkspaceRole role) noexcept {
  switch (role) {
    case WorkspaceRole::owner:
    case WorkspaceRole::admin:
      return {.record = true, .upload_documents = true, .retry_processing = true};
    // Retrying is the one right that sets a member apart from an owner or admin.
    case WorkspaceRole::member:
      return {.record = true, .upload_documents = true, .retry_processing = false};
    case WorkspaceRole::other:
      return {.record = false, .upload_documents = false, .retry_processing = false};
  }
  // Reached only by a value outside the enumerators, such as one made by a cast; it gets no
  // rights.
  return {.record = false, .upload_documents = false, .retry_processing = false};
}

}  // namespace

WorkspaceRole parse_workspace_role(std::string_view text) noexcept {
  if (text == "owner") return WorkspaceRole::owner;
  if (text == "admin") return WorkspaceRole::admin;
  if (text == "member") return WorkspaceRole::member;
  // Empty text and "Owner" both end here.
  return WorkspaceRole::other;
}

WorkspaceRole workspace_role(const Session& session) noexcept { return parse_workspace_role(session.role); }

bool role_may_record(WorkspaceRole role) noexcept { return rights_of(role).record; }
bool role_may_upload_documents(WorkspaceRole role) noexcept { return rights_of(role).upload_documents; }
bool role_may_retry_processing(WorkspaceRole role) noexcept { return rights_of(role).retry_processing; }

}  // namespace lumivare::service
