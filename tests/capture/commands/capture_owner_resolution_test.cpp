/*
 * Tests how the owner of a recording, made up of API origin, account id and user id, is formed
 * from a session and compared again later. The table test hands sessions straight to
 * build_capture_owner and needs neither state nor lock. The fixture test goes through an AppState:
 * it stores a session, resolves an owner from it, and then locks or replaces the session and
 * checks again. Its steps build on each other, because the owner resolved at the start is what
 * each later check is measured against.
 */
#include "capture/commands/capture_owner_resolution.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/app_state.hpp"
#include "service/service_fixtures.hpp"
#include "service/session_access.hpp"
#include "support/run_task.hpp"

namespace lumivare::capture {
namespace {

using lumivare::testing::run_task;

// Gives a signed-in session with at most one deviation, so a case shows just what differs. The
// test is needed because calling an empty std::function throws.
service::Session session_with(const std::function<void(service::Session&)>& change = {}) {
  auto session = service::test::make_session("access", "refresh");
  if (change) change(session);
  return session;
}

TEST(BuildCaptureOwnerTest, FormsTheOwnerOrTheFirstFailure) {
  struct Case {
    const char* name;
    std::optional<service::Session> session;
    std::string_view origin;
    RoleCheck role;
    std::string expected;  // "apiOrigin|accountId|userId" or the error code and message
  };
  std::vector<Case> cases;
  cases.push_back({"no session", std::nullopt, "https://api.example.test", RoleCheck::any_role,
                   "signed_out: Sign in to access your saved recordings."});
  cases.push_back({"origin without trailing slash", session_with(), "https://api.example.test", RoleCheck::may_record,
                   "https://api.example.test|acct-1|user-1"});
  // Both slashes go, not just the last one, so differently written origins give the same owner.
  // Otherwise recordings could seem to belong to someone else after a mere change of spelling.
  cases.push_back({"trailing slashes dropped", session_with(), "https://api.example.test//", RoleCheck::may_record,
                   "https://api.example.test|acct-1|user-1"});
  for (const char* role : {"owner", "admin", "member"}) {
    cases.push_back({role, session_with([role](auto& s) { s.role = role; }), "https://a.test", RoleCheck::may_record,
                     "https://a.test|acct-1|user-1"});
  }
  cases.push_back({"viewer with the role check", session_with([](auto& s) { s.role = "viewer"; }), "https://a.test",
                   RoleCheck::may_record, "forbidden: Your workspace role does not allow recording."});
  // "Owner" is refused although "owner" is accepted: upper and lower case are not treated as
  // equal.
  cases.push_back({"role compared exactly", session_with([](auto& s) { s.role = "Owner"; }), "https://a.test",
                   RoleCheck::may_record, "forbidden: Your workspace role does not allow recording."});
  // The same viewer passes when the caller asks for any role, so the role affects permission to
  // record and not who the owner is.
  cases.push_back({"viewer without the role check", session_with([](auto& s) { s.role = "viewer"; }), "https://a.test",
                   RoleCheck::any_role, "https://a.test|acct-1|user-1"});
  const std::string state_error =
      "native_state_unavailable: Lumivare could not access its local state. Restart the application and try again.";
  // The user id can be unusable in three ways: empty, not a string, or absent. Each gives the same
  // error result, and the wrong type in the JSON must not surface as an exception.
  cases.push_back({"empty user id", session_with([](auto& s) { s.user["id"] = ""; }), "https://a.test",
                   RoleCheck::any_role, state_error});
  cases.push_back({"numeric user id", session_with([](auto& s) { s.user["id"] = 7; }), "https://a.test",
                   RoleCheck::any_role, state_error});
  cases.push_back({"no user id", session_with([](auto& s) { s.user.erase("id"); }), "https://a.test",
                   RoleCheck::any_role, state_error});
  // The role is checked before the user id.
  cases.push_back({"viewer without user id", session_with([](auto& s) {
                     // Two faults in one session show the order: if the user id were looked at
                     // first, the state error would be reported instead.
                     s.role = "viewer";
                     s.user.erase("id");
                   }),
                   "https://a.test", RoleCheck::may_record,
                   "forbidden: Your workspace role does not allow recording."});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = build_capture_owner(c.session, c.origin, c.role);
    // Success and failure are each flattened into one string, so a single comparison covers the
    // outcome, the code and the exact message.
    const std::string got = owner ? owner->apiOrigin + "|" + owner->accountId + "|" + owner->userId
                                  : owner.error().code + ": " + owner.error().message;
    EXPECT_EQ(got, c.expected);
  }
}

class OwnerResolutionTest : public ::testing::Test {
 protected:
  OwnerResolutionTest() {
    // The configured origin ends in a slash, while the owner expected below does not, so the
    // trimming is also covered on the way through the state.
    state->config = service::test::config_for("https://api.example.test/");
    state->session = std::make_shared<service::SessionState>();
  }
  // Replaces the session under the exclusive lock, with nullopt meaning signed out. The guard is
  // released on return, so the checks that follow find the lock free.
  void put(std::optional<service::Session> session) {
    auto guard = run_task(service::lock_session_for_change(*state));
    guard->session = std::move(session);
  }

  // The initializer runs before the constructor's body, which already uses the state, even though
  // the member is declared below it.
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
};

TEST_F(OwnerResolutionTest, ReChecksWithoutWaitingForTheSessionLock) {
  put(session_with());
  // This owner is kept for the whole test and never resolved again; the later checks compare the
  // current session with it.
  auto owner = run_task(resolve_capture_owner(*state, RoleCheck::may_record));
  ASSERT_TRUE(owner);
  EXPECT_EQ(*owner, (CaptureOwner{"https://api.example.test", "acct-1", "user-1"}));
  EXPECT_TRUE(verify_capture_owner_unchanged(*state, *owner, RoleCheck::may_record));

  {
    // Readers share the lock: one reading beside the check is no obstacle.
    auto reader = run_task(service::lock_session(*state));
    EXPECT_TRUE(verify_capture_owner_unchanged(*state, *owner, RoleCheck::may_record));
    EXPECT_TRUE(try_resolve_capture_owner(*state, RoleCheck::may_record));
  }
  {
    // A change (a sign-in, a refresh) holds it alone.
    auto held = run_task(service::lock_session_for_change(*state));
    // The lock is held by this very test, so a check that waited for it would hang. That it
    // returns at all, with an error, shows that it only tries the lock.
    auto busy = verify_capture_owner_unchanged(*state, *owner, RoleCheck::may_record);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, "session_refreshing");
    EXPECT_EQ(busy.error().message, "Your sign-in session is refreshing. Try again in a moment.");
  }

  // The user and the origin stay the same and only the account differs, which is enough to make it
  // another owner.
  put(session_with([](auto& s) { s.accountId = "acct-2"; }));
  auto changed = verify_capture_owner_unchanged(*state, *owner, RoleCheck::may_record);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "capture_owner_changed");
  EXPECT_EQ(changed.error().message, "Your account changed. Reopen this recording in its workspace.");

  put(std::nullopt);
  // With no session there is nothing to compare, so the answer is "signed_out" and not a changed
  // owner.
  auto signed_out = verify_capture_owner_unchanged(*state, *owner, RoleCheck::may_record);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().code, "signed_out");
}

}  // namespace
}  // namespace lumivare::capture
