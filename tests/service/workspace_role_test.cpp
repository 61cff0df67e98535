/*
 * Runs one table of role words through the parser and the three permission checks, so each row
 * pins both the parsed role and what it grants. The checks get the role that was parsed, not the
 * one expected.
 */
#include "service/workspace_role.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivare::service {
namespace {

TEST(WorkspaceRoleTest, ReadsTheServicesWordExactlyAndGrantsByRole) {
  struct Case {
    std::string text;
    WorkspaceRole role;
    bool record;
    bool upload_documents;
    bool retry_processing;
  };
  // A change of case, an outer space or a trailing zero byte turns a known word into other, which
  // grants nothing. The length 6 keeps that zero byte, where a plain literal would end.
  const std::vector<Case> cases = {
      {"owner", WorkspaceRole::owner, true, true, true},
      {"admin", WorkspaceRole::admin, true, true, true},
      {"member", WorkspaceRole::member, true, true, false},
      {"viewer", WorkspaceRole::other, false, false, false},
      {"Owner", WorkspaceRole::other, false, false, false},
      {"ADMIN", WorkspaceRole::other, false, false, false},
      {" member", WorkspaceRole::other, false, false, false},
      {"member ", WorkspaceRole::other, false, false, false},
      {"owners", WorkspaceRole::other, false, false, false},
      {std::string("admin\0", 6), WorkspaceRole::other, false, false, false},
      {"", WorkspaceRole::other, false, false, false},
  };
  for (const auto& c : cases) {
    const WorkspaceRole role = parse_workspace_role(c.text);
    EXPECT_EQ(role, c.role) << c.text;
    EXPECT_EQ(role_may_record(role), c.record) << c.text;
    EXPECT_EQ(role_may_upload_documents(role), c.upload_documents) << c.text;
    EXPECT_EQ(role_may_retry_processing(role), c.retry_processing) << c.text;
  }
}

}  // namespace
}  // namespace lumivare::service
