// Workspace selection after a password sign-in, and the installation of a
// session the keyring refuses.

#include "service/commands/workspace_selection.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "auth_paths.hpp"
#include "service/commands/login.hpp"
#include "service/keyring.hpp"
#include "sign_in_fixture.hpp"

namespace lumivare::service {
namespace {

using lumivare::testing::FakeResponse;
using lumivare::testing::RecordedRequest;
using lumivare::testing::run_task;
using nlohmann::json;
using test::SignInTest;

// Exercises the second step of a password sign-in, where the user picks a workspace and the
// pending choice is exchanged for a session. A choice is put into the session slot, either
// directly or by a real auth_login, and auth_select_workspace then checks it, calls the fake
// service's exchange endpoint and installs the result. The slot is shared state, so the tests look
// at what each outcome leaves there as well as at the error, the requests sent and the events
// emitted. This error stands for every unusable choice, whatever the cause.
const CommandError kExpired = new_command_error("selection_expired", "Sign in again to choose a workspace.");

TEST(SelectionRequestReader, TakesExactlyTheTwoMembers) {
  EXPECT_TRUE(read_selection_request(json{{"selectionToken", "t"}, {"workspaceId", "w"}}));
  EXPECT_EQ(read_selection_request(json{{"selectionToken", "t"}}).error(), "missing member `workspaceId`");
  EXPECT_EQ(read_selection_request(json{{"selectionToken", "t"}, {"workspaceId", "w"}, {"x", 1}}).error(),
            "unknown member `x`");
}

// Joins the two halves of a selection: offer fills the slot and returns the token, and select runs
// the command with that token. Tests that use offer need no login request first.
class WorkspaceSelection : public SignInTest {
 protected:
  // A password sign-in's choice, put into the slot as auth_login leaves it.
  std::string offer(json accounts, std::string code = "one-time-code", std::string verifier = std::string(96, 'a')) {
    return with_slot([&](SessionSlot& slot) {
      PendingSelection selection;
      selection.selection_token = *uuid_v4();
      selection.code = SecretBuffer(code);
      selection.code_verifier = SecretBuffer(verifier);
      selection.accounts = accounts.get<std::vector<json>>();
      // The age of the choice counts from here on the steady clock, so changes to the wall clock
      // can't expire it.
      selection.created = std::chrono::steady_clock::now();
      // Copied before the move below, which leaves the selection's own token unspecified.
      std::string token = selection.selection_token;
      slot.pending_selection = std::move(selection);
      return token;
    });
  }

  // Timings can be passed in so that a test can shorten the lifetime of a choice instead of
  // waiting out the default.
  Result<json> select(std::string token, std::string workspace, SignInTimings timings = {}) {
    return run_task(auth_select_workspace(*state, *sign_in_slots, &app,
                                          SelectionRequest{std::move(token), std::move(workspace)}, timings));
  }

  const json two_accounts = json::array({{{"id", "acct-1"}}, {{"id", "acct-2"}, {"name", "Two"}}});
};

TEST_F(WorkspaceSelection, EverySelectionThatCannotBeUsedExpiresAndIsConsumed) {
  // The exchange would succeed if it were reached, so a choice accepted by mistake shows up as a
  // session and a counted request.
  service.on("POST", test::kExchangePath, FakeResponse::json(200, test::session_json("a", "r", "acct-2")));
  // No selection at all.
  EXPECT_EQ(select("anything", "acct-2").error(), kExpired);
  // A wrong token also discards the real selection.
  const std::string real = offer(two_accounts);
  // A fresh UUID can't match the stored token. The next call uses the right one and still fails,
  // which shows that the mismatch emptied the slot.
  EXPECT_EQ(select(*uuid_v4(), "acct-2").error(), kExpired);
  EXPECT_EQ(select(real, "acct-2").error(), kExpired);
  // A workspace not offered, or offered only with a numeric id.
  EXPECT_EQ(select(offer(two_accounts), "acct-3").error(), kExpired);
  // The offered id is the number 7 and the request carries the text "7"; the two aren't treated as
  // equal.
  EXPECT_EQ(select(offer(json::array({{{"id", 7}}})), "7").error(), kExpired);
  // Too old.
  SignInTimings short_lived;
  // The sleep below lasts at least 40 ms, twice this lifetime, so the choice is too old by the
  // time it is used, even on a slow machine.
  short_lived.selection_lifetime = std::chrono::milliseconds(20);
  const std::string old = offer(two_accounts);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(select(old, "acct-2", short_lived).error(), kExpired);
  EXPECT_FALSE(has_pending_selection());
  // Covers all the attempts above: each was refused locally, before anything was sent to the
  // service.
  EXPECT_EQ(requests_to(test::kExchangePath), 0U);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(WorkspaceSelection, RefusedWhileARecordingOrAnUploadIsActive) {
  // One token serves both refused calls. If the first refusal used it up, the second would answer
  // selection_expired instead of capture_active.
  const std::string token = offer(two_accounts);
  CountHold recording = state->uploads.count_transfer();
  CountHold document = state->uploads.count_transfer();
  EXPECT_EQ(select(token, "acct-2").error(),
            new_command_error("uploads_active", "Finish or cancel pending uploads before changing workspaces."));
  // Both holds must end before the recording is added, so that the next refusal can be put down to
  // the recording alone.
  recording.release();
  document.release();
  add_active_recording();
  EXPECT_EQ(select(token, "acct-2").error().code, "capture_active");
  // Neither refusal consumed the choice.
  EXPECT_TRUE(has_pending_selection());
}

TEST_F(WorkspaceSelection, ExchangeRefusedByTheServiceIsMappedAndConsumesTheChoice) {
  service.on("POST", test::kExchangePath, FakeResponse::json(400, {{"error", "invalid_code"}}));
  const std::string token = offer(two_accounts);
  const auto outcome = select(token, "acct-1");
  EXPECT_EQ(outcome.error().code, "invalid_code");
  EXPECT_EQ(outcome.error().status, 400);
  // The slot is emptied even though the exchange failed, so a retry with the same token expires
  // locally and the request count below stays at one.
  EXPECT_EQ(select(token, "acct-1").error(), kExpired);
  EXPECT_EQ(requests_to(test::kExchangePath), 1U);
}

// Runs the inherited helpers without a keyring, so an exchange can succeed while storing its
// session can't. This SetUp replaces any inherited one and doesn't call it.
class NoKeyringWorkspaceSelection : public WorkspaceSelection {
 protected:
  void SetUp() override { REQUIRE_NO_KEYRING(); }
};

TEST_F(NoKeyringWorkspaceSelection, RefusalRevokesTheNewSessionAndKeepsTheSlot) {
  // A session is already held, so the test can tell whether the failed switch left it alone.
  with_slot([](SessionSlot& slot) { slot.session = test::make_session("old-access", "old-refresh"); });
  service.on("POST", test::kExchangePath,
             FakeResponse::json(200, test::session_json("new-access", "new-refresh", "acct-2")));
  service.on("POST", test::kLogoutPath, FakeResponse::json(200, json::object()));
  const auto outcome = select(offer(two_accounts), "acct-2");
  EXPECT_EQ(outcome.error().code, "secure_storage_unavailable");
  const auto logouts = service.requests_to(test::kLogoutPath);
  ASSERT_EQ(logouts.size(), 1U);
  // The logout carries the token just issued, not old-access: the new session couldn't be stored,
  // so it is ended at the service while the old one stays valid.
  EXPECT_EQ(logouts[0].header("Authorization"), "Bearer new-access");
  EXPECT_EQ(logouts[0].json_body(), json::object());
  // The text is copied inside the callback, so no view into the slot's session is used after
  // with_slot returns.
  EXPECT_EQ(with_slot([](SessionSlot& slot) { return std::string(slot.session->accessToken.view()); }), "old-access");
  EXPECT_TRUE(app.events().empty());
}

// Needs the private keyring, because these tests expect the new session to be stored and then
// installed.
class KeyringWorkspaceSelection : public WorkspaceSelection {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_KEYRING(); }
};

TEST_F(KeyringWorkspaceSelection, PasswordSignInThenChoiceSignsIn) {
  // The 409 isn't reported as a failure: auth_login turns it into a successful result holding a
  // selectionToken, and keeps the code for the exchange.
  service.on("POST", test::kLoginPath,
             FakeResponse::json(
                 409, {{"error", "account_selection_required"}, {"code", "one-time"}, {"accounts", two_accounts}}));
  // The reply echoes the requested accountId, so acct-2 appears in the session only if the command
  // really sent the chosen workspace.
  service.on("POST", test::kExchangePath, [](const RecordedRequest& request) {
    return FakeResponse::json(
        200, test::session_json("access-2", "refresh-2", request.json_body()["accountId"].get<std::string>()));
  });
  const auto offered = run_task(
      auth_login(*state, *sign_in_slots, &app, LoginRequest{"ada@example.test", SecretBuffer("pw"), std::nullopt}));
  ASSERT_TRUE(offered) << offered.error().message;
  const std::string token = (*offered)["selectionToken"];

  const auto outcome = select(token, "acct-2");
  ASSERT_TRUE(outcome) << outcome.error().message;
  const json view = session_view(test::make_session("access-2", "refresh-2", "acct-2"));
  EXPECT_EQ(*outcome, (json{{"session", view}, {"status", "signed_in"}}));

  const auto exchanges = service.requests_to(test::kExchangePath);
  ASSERT_EQ(exchanges.size(), 1U);
  const json body = exchanges[0].json_body();
  EXPECT_EQ(body["accountId"], "acct-2");
  EXPECT_EQ(body["code"], "one-time");
  // The verifier proves the challenge of the first step.
  EXPECT_EQ(sha256_base64url(body["codeVerifier"].get<std::string>()),
            service.requests_to(test::kLoginPath)[0].json_body()["codeChallenge"].get<std::string>());
  EXPECT_EQ(body["device"], device_descriptor(state->config, test::kDeviceId));
  // Exactly accountId, code, codeVerifier and device; an extra member in the exchange request
  // would fail here.
  EXPECT_EQ(body.size(), 4U);

  EXPECT_TRUE(with_slot([](SessionSlot& slot) { return slot.session && slot.restored && !slot.pending_selection; }));
  // Reads the keyring itself rather than the slot, so it proves that the session was also saved.
  // The check below covers both a failed load and an empty entry.
  const auto stored = run_task(load_stored_session(state->config));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->accountId, "acct-2");
  const auto events = app.events();
  ASSERT_EQ(events.size(), 2U);
  // Order matters: listeners first hear that there is no session, then receive the new one.
  EXPECT_EQ(events[0].payload, (json{{"session", nullptr}}));
  EXPECT_EQ(events[1].payload, (json{{"session", view}}));

  // The choice was used up.
  EXPECT_EQ(select(token, "acct-2").error(), kExpired);
}

TEST_F(KeyringWorkspaceSelection, ChoiceWithinItsLifetimeSucceedsWhileSignedIn) {
  // A selection replaces the held session: switching workspaces.
  with_slot([](SessionSlot& slot) { slot.session = test::make_session("old", "old-r"); });
  service.on("POST", test::kExchangePath, FakeResponse::json(200, test::session_json("new", "new-r", "acct-1")));
  // The default timings apply and the choice was made just now, so its age doesn't stand in the
  // way.
  const auto outcome = select(offer(two_accounts), "acct-1");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(with_slot([](SessionSlot& slot) { return std::string(slot.session->accessToken.view()); }), "new");
}

}  // namespace
}  // namespace lumivare::service
