// auth_logout against the fake service. Everything that ends in deleting
// the keyring entry runs against the private keyring (Keyring*); the
// refusals before that need none, and the keyring's own failure runs
// without one (NoKeyring*).

#include "service/commands/logout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "app/capture_store_setup.hpp"
#include "auth_paths.hpp"
#include "capture/store/active_capture.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/store_access.hpp"
#include "capture/store/store_test_support.hpp"
#include "service/commands/api_request.hpp"
#include "service/held_keyring.hpp"
#include "service/keyring.hpp"
#include "service/locked_keyring.hpp"
#include "session_fixture.hpp"

namespace lumivare::service {
namespace {

using lumivare::testing::FakeResponse;
using lumivare::testing::Gate;
using nlohmann::json;
using session_test::kSessionEndedEvent;
using session_test::kSignedOutEvent;

constexpr const char* kWarning =
    "Signed out on this device. Could not revoke the cloud session. Revoke it from account security when you "
    "reconnect.";

json revoked() { return {{"remoteRevoked", true}, {"warning", nullptr}}; }
json not_revoked() { return {{"remoteRevoked", false}, {"warning", kWarning}}; }

// A short revocation limit for a service that never answers, so that its
// time-out costs the test a fraction of a second. A service that answers
// gets a limit that only guards against a hang: the revocation with its
// refresh and resend is three round trips, which a loaded machine can
// stretch past any short limit and so turn "revoked" into "not revoked".
constexpr LogoutLimits kShortLimits{.revocation = std::chrono::milliseconds(300)};
constexpr LogoutLimits kAnsweredLimits{.revocation = std::chrono::seconds(30)};

class Logout : public session_test::SessionCommandsTest {
 protected:
  Result<json> logout(LogoutLimits limits = kAnsweredLimits) {
    return run(sign_out(&app, *state, *sign_in_slots, *questions, limits));
  }

  std::vector<std::string> logout_bearers() {
    std::vector<std::string> bearers;
    for (const auto& request : service.requests_to(test::kLogoutPath)) {
      bearers.push_back(request.header("Authorization").value_or(""));
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.json_body(), json::object());
    }
    return bearers;
  }

  void expect_signed_out_locally() {
    change_slot([](SessionSlot& slot) {
      EXPECT_FALSE(slot.session.has_value());
      EXPECT_FALSE(slot.pending_selection.has_value());
      EXPECT_FALSE(slot.verified_challenge_token.has_value());
      EXPECT_TRUE(slot.restored);
    });
    EXPECT_EQ(app.count_events(kSignedOutEvent), 1U);
  }
};

class KeyringLogout : public Logout {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_KEYRING();
    ASSERT_TRUE(run(delete_stored_session(state->config)));
  }

  // Signed in as after a restore: in the keyring and in the slot.
  void sign_in() {
    const Session session = session_of();
    ASSERT_TRUE(run(store_session(state->config, session)));
    install(session.clone());
  }

  bool keyring_holds_a_session() {
    auto loaded = run(load_stored_session(state->config));
    EXPECT_TRUE(loaded);
    return loaded && loaded->has_value();
  }
};

struct RevocationCase {
  std::string name;
  std::vector<FakeResponse> logout_replies;
  std::optional<FakeResponse> refresh_reply;
  bool revoked;
  std::vector<std::string> bearers;
};

std::vector<RevocationCase> revocation_cases() {
  const std::string first = "Bearer access-1";
  const std::string renewed = "Bearer access-2";
  const FakeResponse expired = FakeResponse::json(401, {{"error", "unauthorized"}});
  const FakeResponse new_session = FakeResponse::json(200, test::session_json("access-2", "refresh-2"));
  FakeResponse redirect = FakeResponse::text(302, "");
  redirect.headers.emplace_back("Location", "https://elsewhere.invalid/logout");
  FakeResponse silent;
  silent.hang = true;
  return {
      {"Ok", {FakeResponse::json(200, json::object())}, std::nullopt, true, {first}},
      {"NoContent", {FakeResponse::text(204, "")}, std::nullopt, true, {first}},
      {"ServerError", {FakeResponse::json(500, {{"error", "internal"}})}, std::nullopt, false, {first}},
      // Redirects are never followed, so a 3xx revoked nothing.
      {"Redirect", {redirect}, std::nullopt, false, {first}},
      {"NoAnswerInTime", {silent}, std::nullopt, false, {first}},
      {"UnreadableReply", {FakeResponse::text(200, "<html>")}, std::nullopt, false, {first}},
      // The service refusing the refresh has ended the session itself.
      {"RefreshRefused", {expired}, FakeResponse::json(401, {{"error", "invalid_refresh_token"}}), true, {first}},
      {"RefreshFailed", {expired}, FakeResponse::json(503, {{"error", "unavailable"}}), false, {first}},
      {"RenewedThenRevoked", {expired, FakeResponse::json(200, json::object())}, new_session, true, {first, renewed}},
      {"RenewedThenRefused", {expired, expired}, new_session, false, {first, renewed}},
      {"RenewedThenRedirected", {expired, redirect}, new_session, false, {first, renewed}},
  };
}

class KeyringLogoutRevocation : public KeyringLogout, public ::testing::WithParamInterface<RevocationCase> {};

TEST_P(KeyringLogoutRevocation, SignsOutLocallyWhateverTheServiceSays) {
  const RevocationCase& c = GetParam();
  sign_in();
  service.on_sequence("POST", test::kLogoutPath, c.logout_replies);
  if (c.refresh_reply) service.on("POST", test::kRefreshPath, *c.refresh_reply);

  const bool silent = std::ranges::any_of(c.logout_replies, &FakeResponse::hang);
  const auto reply = logout(silent ? kShortLimits : kAnsweredLimits);
  ASSERT_TRUE(reply) << reply.error().code;
  EXPECT_EQ(*reply, c.revoked ? revoked() : not_revoked());
  EXPECT_EQ(reply->dump().find("remoteRevoked"), 2U);  // the first member
  if (silent) {
    // The limit may pass before the request even reached the service on a
    // loaded machine; it is then dropped unsent.
    const std::vector<std::string> sent = logout_bearers();
    EXPECT_TRUE(sent.empty() || sent == c.bearers);
  } else {
    EXPECT_EQ(logout_bearers(), c.bearers);
  }
  EXPECT_EQ(service.requests_to(test::kRefreshPath).size(), c.refresh_reply ? 1U : 0U);
  expect_signed_out_locally();
  EXPECT_FALSE(keyring_holds_a_session());
}

INSTANTIATE_TEST_SUITE_P(KeyringReplies, KeyringLogoutRevocation, ::testing::ValuesIn(revocation_cases()),
                         [](const auto& info) { return info.param.name; });

// A keyring that takes its time (an unlock prompt nobody answers) holds
// the store of the session renewed after a 401 on the revocation. At the
// limit the revocation is dropped as it stands, so the renewed token is
// never sent; the sign-out's own delete comes after the held store, which
// therefore leaves nothing behind once the keyring answers. The product's
// own limit: the two round trips before the store must fit in it.
TEST_F(KeyringLogout, ARevocationHeldByTheKeyringEndsAtItsLimit) {
  sign_in();
  service.on_sequence("POST", test::kLogoutPath,
                      {FakeResponse::json(401, {{"error", "unauthorized"}}), FakeResponse::json(200, json::object())});
  service.on("POST", test::kRefreshPath, FakeResponse::json(200, test::session_json("access-2", "refresh-2")));

  session_test::HeldKeyring held;
  ASSERT_TRUE(held.holding());
  auto signing_out = lumivare::testing::start_task(sign_out(&app, *state, *sign_in_slots, *questions, LogoutLimits{}));
  // The renewed session's store, and behind it the sign-out's delete.
  const bool moved_on = session_test::wait_until([] { return keyring_lane().jobs() == 2; });
  held.release();
  const auto reply = lumivare::testing::get_task_result(signing_out);
  EXPECT_TRUE(moved_on) << "the sign-out waited for the keyring past its limit";
  ASSERT_TRUE(reply) << reply.error().code;
  EXPECT_EQ(*reply, not_revoked());
  EXPECT_EQ(logout_bearers(), std::vector<std::string>{"Bearer access-1"});
  expect_signed_out_locally();
  EXPECT_FALSE(keyring_holds_a_session());
}

// A keyring that does not answer the deletion (an unlock prompt left open)
// ends the sign-out at the keyring's limit: the user stays signed in, and
// account_lock is free again for sign-in, the recording commands and the
// ticker. The deletion given up does nothing once the keyring answers, so
// the session stays in the keyring as the failure said.
TEST_F(KeyringLogout, AKeyringThatDoesNotAnswerTheDeletionEndsTheSignOutAtItsLimit) {
  sign_in();
  service.on("POST", test::kLogoutPath, FakeResponse::json(200, json::object()));

  session_test::HeldKeyring held;
  ASSERT_TRUE(held.holding());
  LogoutLimits limits = kAnsweredLimits;
  limits.keyring.wait = std::chrono::milliseconds(300);
  auto signing_out = lumivare::testing::start_task(sign_out(&app, *state, *sign_in_slots, *questions, limits));
  // Answered while the keyring is still held; the bound only guards
  // against a hang, well below D-Bus's own time-out.
  ASSERT_EQ(signing_out.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto refused = signing_out.get();
  ASSERT_FALSE(refused) << refused->dump();
  EXPECT_EQ(refused.error(), new_command_error("secure_storage_unavailable",
                                               "Unlock or repair your system credential store, then sign in again. "
                                               "Credentials are never saved to an unprotected file."));
  EXPECT_FALSE(state->account_lock.is_held());
  EXPECT_TRUE(session_held());
  EXPECT_TRUE(app.events().empty());

  held.release();
  EXPECT_TRUE(keyring_holds_a_session());
}

TEST_F(KeyringLogout, WithoutASessionNothingIsSentAndTheEntryIsStillDeleted) {
  ASSERT_TRUE(run(store_session(state->config, session_of())));  // left from elsewhere
  const auto reply = logout();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, revoked());
  EXPECT_TRUE(service.requests().empty());
  expect_signed_out_locally();
  EXPECT_FALSE(keyring_holds_a_session());
}

TEST_F(KeyringLogout, EndsEverythingTheSessionLeftBehind) {
  sign_in();
  service.on("POST", test::kLogoutPath, FakeResponse::json(200, json::object()));
  std::atomic<int> live_stops{0}, revocations{0}, clearings{0};
  state->session_end.join({.cancel_work = [&] { ++live_stops; },
                           .revoke_grants = [&] { ++revocations; },
                           .clear_after_sign_out = [&]() -> Result<void> {
                             ++clearings;
                             return {};
                           }});
  const auto upload_tokens = std::make_shared<capture::UploadTokens>();
  capture::join_upload_tokens_to_session_end(*state, upload_tokens);
  runtime::CancellationToken question, upload, challenge;
  ASSERT_TRUE(questions->add("q-1", question));
  (*capture::testing::tokens_of(*upload_tokens).lock())->emplace("r-1", upload);
  **sign_in_slots->security_challenge.lock() = challenge;
  PendingBrowserSignIn browser;
  const runtime::CancellationToken browser_token = browser.token;
  (*sign_in_slots->browser_sign_in.lock())->emplace(std::move(browser));
  change_slot([](SessionSlot& slot) {
    slot.pending_selection = PendingSelection{};
    slot.verified_challenge_token = SecretBuffer("verified");
  });

  ASSERT_TRUE(logout());
  expect_signed_out_locally();
  EXPECT_TRUE(question.is_cancelled());
  EXPECT_FALSE(questions->contains("q-1"));
  EXPECT_TRUE(upload.is_cancelled());
  EXPECT_TRUE(challenge.is_cancelled());
  EXPECT_FALSE(sign_in_slots->security_challenge.lock()->get().has_value());
  EXPECT_TRUE(browser_token.is_cancelled());
  EXPECT_FALSE((*sign_in_slots->browser_sign_in.lock())->has_value());
  EXPECT_EQ(live_stops.load(), 1);
  EXPECT_EQ(revocations.load(), 1);
  EXPECT_EQ(clearings.load(), 1);
}

TEST_F(KeyringLogout, AQuestionWaitingForItsAnswerEndsSignedOut) {
  sign_in();
  service.on("POST", test::kLogoutPath, FakeResponse::json(200, json::object()));
  auto gate = std::make_shared<Gate>();
  FakeResponse held = FakeResponse::json(200, {{"answer", "late"}});
  held.gate = gate;
  service.on("POST", "/api/qa", held);

  const json question = {
      {"workspace", true}, {"question", "What changed?"}, {"requestId", "6f9619ff-8b86-4011-b42d-00c04fc964ff"}};
  auto asked = lumivare::testing::start_task(api_request(&app, *state, *questions, "qa_ask", question));
  ASSERT_TRUE(service.wait_for_requests(1, "/api/qa"));

  ASSERT_TRUE(logout());
  const auto answer = lumivare::testing::get_task_result(asked);
  gate->open();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), new_command_error("signed_out", "Your session has expired. Sign in again."));
  EXPECT_EQ(app.count_events(kSignedOutEvent), 1U);
  // The user ended this session: it is not announced as one that ended.
  EXPECT_EQ(app.count_events(kSessionEndedEvent), 0U);
}

// A request still waiting for the service while the user signs out finds no
// session afterwards; the page must keep the sign-out's warning rather than
// be told the session ended by itself.
TEST_F(KeyringLogout, ARequestInFlightAcrossASignOutDoesNotAnnounceAnEndedSession) {
  sign_in();
  service.on("POST", test::kLogoutPath, FakeResponse::json(500, {{"error", "internal"}}));
  auto gate = std::make_shared<Gate>();
  FakeResponse held = FakeResponse::json(200, {{"bots", true}});
  held.gate = gate;
  service.on("GET", "/api/meeting-bots/capabilities", held);

  auto pending =
      lumivare::testing::start_task(api_request(&app, *state, *questions, "meeting_capabilities", json::object()));
  ASSERT_TRUE(service.wait_for_requests(1, "/api/meeting-bots/capabilities"));

  const auto signed_out = logout();
  ASSERT_TRUE(signed_out);
  EXPECT_EQ(*signed_out, not_revoked());
  gate->open();
  const auto reply = lumivare::testing::get_task_result(pending);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "signed_out");
  EXPECT_EQ(app.count_events(kSignedOutEvent), 1U);
  EXPECT_EQ(app.count_events(kSessionEndedEvent), 0U);
}

TEST_F(Logout, RefusesWhileARecordingOrAnUploadRuns) {
  capture::testing::TempDir folder;
  capture::install_capture_store(
      *state, std::make_shared<capture::CaptureStore>(folder.path(), capture::CaptureRecords{}, UniqueFd()));
  capture::CaptureManifest paused = capture::testing::new_record(capture::testing::new_id());
  paused.state = "paused";
  (*capture::testing::records_of(*state->captures).lock())->emplace(paused.id, paused);
  install(session_of());
  const auto upload_tokens = std::make_shared<capture::UploadTokens>();
  capture::join_upload_tokens_to_session_end(*state, upload_tokens);
  runtime::CancellationToken upload;
  (*capture::testing::tokens_of(*upload_tokens).lock())->emplace("r-1", upload);

  auto refused = logout();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), new_command_error("capture_active",
                                               "Stop and save your recording before changing accounts or workspaces."));

  (*capture::testing::records_of(*state->captures).lock())->clear();
  const CountHold uploading = state->uploads.count_transfer();
  refused = logout();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            new_command_error("uploads_active", "Finish or cancel pending uploads before signing out."));

  // Nothing was cancelled, nothing was sent, nobody was signed out.
  EXPECT_FALSE(upload.is_cancelled());
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(session_held());
  EXPECT_TRUE(app.events().empty());
}

// Signing out while the login keyring is locked and its unlock prompt is
// dismissed: the entry cannot be deleted, so the user stays signed in
// rather than be told so while the session stays stored.
class LockedKeyringLogout : public Logout {
 protected:
  void SetUp() override {
    REQUIRE_LOCKED_KEYRING();
    // Unlocked to begin with, whatever an earlier case left.
    ASSERT_TRUE(test::lock_default_collection() && test::unlock_default_collection());
  }
};

TEST_F(LockedKeyringLogout, AnEntryThatCannotBeDeletedKeepsTheUserSignedIn) {
  ASSERT_TRUE(run(store_session(state->config, session_of())));
  install(session_of());
  ASSERT_TRUE(test::lock_default_collection());
  service.on("POST", test::kLogoutPath, FakeResponse::json(200, json::object()));

  const test::PromptDismisser dismisser;
  const auto refused = logout();
  ASSERT_FALSE(refused) << refused->dump();
  EXPECT_EQ(refused.error().code, "secure_storage_unavailable");
  EXPECT_TRUE(session_held());
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(test::stored_entries("com.lumivare.desktop.production"), 1);
  if (test::has_display()) {
    EXPECT_GE(dismisser.prompts_met(), 1);
  }
}

class NoKeyringLogout : public Logout {
 protected:
  void SetUp() override { REQUIRE_NO_KEYRING(); }
};

TEST_F(NoKeyringLogout, AKeyringThatCannotDeleteKeepsTheUserSignedIn) {
  install(session_of());
  service.on("POST", test::kLogoutPath, FakeResponse::json(200, json::object()));
  const auto refused = logout();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "secure_storage_unavailable");
  EXPECT_TRUE(session_held());
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace lumivare::service
