// Password sign-in against the fake service. The cases that store a
// session run on the private keyring (Keyring*); those that must see the
// keyring refuse run without one (NoKeyring*); the rest stop before the
// keyring.

#include "service/commands/login.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <set>

#include "auth_paths.hpp"
#include "base/text.hpp"
#include "service/held_keyring.hpp"
#include "service/keyring.hpp"
#include "sign_in_fixture.hpp"

namespace lumivare::service {
namespace {

using lumivare::testing::FakeResponse;
using lumivare::testing::run_task;
using nlohmann::json;
using test::SignInTest;

// Runs password sign-in through auth_login and compares its answer with what the fake service
// received, what the session slot and the keyring hold, and which events the app saw.
// login_request builds the input and the fixture's login runs the command to its end. The order of
// the command's steps is what many tests pin down: input and activity checks first, then the
// keyring, then the request, and last the storing and announcing of the session. A reply that asks
// for a workspace leaves a pending selection in the slot instead of a session.
LoginRequest login_request(std::string email, std::string_view password,
                           std::optional<std::string> turnstile = std::nullopt) {
  return LoginRequest{std::move(email), SecretBuffer(password), std::move(turnstile)};
}

// The verifier is 96 hex digits, that is 48 bytes. The challenge is a SHA-256 digest of 32 bytes,
// or 256 bits, which at 6 bits a character takes 43 characters without padding.
TEST(CodeChallenge, VerifierIsNinetySixHexAndChallengeItsDigest) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto pair = new_code_challenge();
    ASSERT_TRUE(pair);
    EXPECT_TRUE(is_lower_hex(pair->verifier.view(), 96));
    EXPECT_EQ(pair->challenge.size(), 43U);
    EXPECT_EQ(pair->challenge, sha256_base64url(pair->verifier.view()));
    // insert reports false for a value already in the set, so a repeated verifier fails the test.
    EXPECT_TRUE(seen.insert(std::string(pair->verifier.view())).second);
  }
  // RFC 7636's example pair.
  EXPECT_EQ(sha256_base64url("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(DeviceDescriptor, HoldsTheFiveMembersWithTheRevisionCut) {
  AppConfig config = test::config_for("https://api.example.test");
  // 45 characters, of which the descriptor must keep the first 40.
  config.buildSha = std::string(40, 'b') + "extra";
  // Comparing the dumped text fixes the member names and values and also rules out an additional
  // member.
  EXPECT_EQ(device_descriptor(config, "dev-9").dump(),
            R"({"appBuild":")" + std::string(40, 'b') +
                R"(","appVersion":"1.0.0","deviceId":"dev-9","deviceName":"Lumivare on linux","platform":"linux"})");
}

// The Turnstile token may be left out, but email and password are required. An unknown member is
// refused by name and not ignored, and a password that is not a string is refused as well.
TEST(LoginRequestReader, TakesExactlyTheThreeMembers) {
  auto full = read_login_request(json{{"email", "a@b"}, {"password", "pw"}, {"turnstileToken", "t"}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->password.view(), "pw");
  EXPECT_EQ(full->turnstileToken, "t");
  EXPECT_TRUE(read_login_request(json{{"email", "a@b"}, {"password", "pw"}}));
  EXPECT_EQ(read_login_request(json{{"email", "a@b"}, {"password", "pw"}, {"remember", true}}).error(),
            "unknown member `remember`");
  EXPECT_EQ(read_login_request(json{{"email", "a@b"}}).error(), "missing member `password`");
  EXPECT_FALSE(read_login_request(json{{"email", "a@b"}, {"password", 5}}));
}

class PasswordSignIn : public SignInTest {
 protected:
  // Leaves the timings at their defaults. The test with a held keyring calls auth_login directly
  // because it needs a shorter wait.
  Result<json> login(LoginRequest request) {
    return run_task(auth_login(*state, *sign_in_slots, &app, std::move(request)));
  }
};

TEST_F(PasswordSignIn, RefusesBadInputBeforeTheKeyringOrTheService) {
  // Each row is just outside a rule. 243 characters plus the 12 of "@example.com" make 255, one
  // over the limit of 254, and the password of 513 is one over 512. An email of nothing but blanks
  // counts as empty.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {std::string(243, 'a') + "@example.com", "pw"},  // 255 bytes
      {"ada@example.test", std::string(513, 'p')},
      {"  \t ", "pw"},
      {"ada@example.test", ""},
  };
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(login(login_request(refused[i].first, refused[i].second)).error(),
              new_command_error("invalid_credentials", "Enter your email address and password."))
        << i;
  }
  // The limits count bytes: 129 four-byte characters are 516 bytes.
  std::string emoji_password;
  for (int i = 0; i < 129; ++i) emoji_password += "\xF0\x9F\x98\x80";
  EXPECT_EQ(login(login_request("ada@example.test", emoji_password)).error().code, "invalid_credentials");
  EXPECT_EQ(requests_to(test::kLoginPath), 0U);
}

TEST_F(PasswordSignIn, RefusedWhileARecordingOrAnUploadIsActive) {
  CountHold uploading = state->uploads.count_transfer();
  EXPECT_EQ(login(login_request("ada@example.test", "pw")).error(),
            new_command_error("uploads_active", "Finish or cancel pending uploads before changing accounts."));
  // The hold is dropped before the recording is added, so that each refusal has a single possible
  // cause.
  uploading.release();
  add_active_recording();
  EXPECT_EQ(
      login(login_request("ada@example.test", "pw")).error(),
      new_command_error("capture_active", "Stop and save your recording before changing accounts or workspaces."));
  EXPECT_EQ(requests_to(test::kLoginPath), 0U);
  // A refused sign-in changes no session, so nothing is announced.
  EXPECT_TRUE(app.events().empty());
}

TEST_F(PasswordSignIn, RefusedWhileSignedIn) {
  with_slot([](SessionSlot& slot) { slot.session = test::make_session("a", "r"); });
  EXPECT_EQ(login(login_request("ada@example.test", "pw")).error(),
            new_command_error("already_signed_in", "Sign out before changing accounts."));
  EXPECT_EQ(requests_to(test::kLoginPath), 0U);
}

class NoKeyringPasswordSignIn : public PasswordSignIn {
 protected:
  void SetUp() override { REQUIRE_NO_KEYRING(); }
};

TEST_F(NoKeyringPasswordSignIn, RefusesBeforeAnythingIsSent) {
  // 254 bytes of email and 512 of password pass the input check.
  const auto outcome = login(login_request(std::string(242, 'a') + "@example.com", std::string(512, 'p')));
  // This code, and not invalid_credentials, shows that input exactly at both limits got past the
  // first check and that the keyring was asked next.
  EXPECT_EQ(outcome.error().code, "secure_storage_unavailable");
  EXPECT_EQ(requests_to(test::kLoginPath), 0U);
}

class KeyringPasswordSignIn : public PasswordSignIn {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_KEYRING(); }
};

TEST_F(KeyringPasswordSignIn, DirectSignInStoresTheSessionAndAnnouncesIt) {
  service.on("POST", test::kLoginPath, FakeResponse::json(200, test::session_json("access-1", "refresh-1")));
  // The email is trimmed before sending, but the password goes out exactly as typed: three blanks
  // are a valid password and must not be mistaken for an empty one.
  const auto outcome = login(login_request("  ada@example.test  ", "   "));
  ASSERT_TRUE(outcome) << outcome.error().message;
  const Session expected = test::make_session("access-1", "refresh-1");
  EXPECT_EQ(*outcome, (json{{"session", session_view(expected)}, {"status", "signed_in"}}));

  const auto sent = service.requests_to(test::kLoginPath);
  ASSERT_EQ(sent.size(), 1U);
  const json body = sent[0].json_body();
  // There is no session yet, so the request must not carry an authorization header.
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(body["app"], "production");
  EXPECT_EQ(body["codeChallenge"].get<std::string>().size(), 43U);
  EXPECT_EQ(body["device"], device_descriptor(state->config, test::kDeviceId));
  EXPECT_EQ(body["email"], "ada@example.test");
  EXPECT_EQ(body["password"], "   ");
  // An absent token is left out of the body and not sent as null.
  EXPECT_FALSE(body.contains("turnstileToken"));
  // Only the digest goes out with the login; the verifier stays with the client until a code has
  // to be exchanged.
  EXPECT_FALSE(body.contains("codeVerifier"));
  EXPECT_EQ(sent[0].body.find("\"app\""), 1U);  // members in sorted order

  // A direct sign-in also marks the slot as restored, besides putting the session into it.
  EXPECT_TRUE(with_slot([](SessionSlot& slot) { return slot.session && slot.restored; }));
  const auto stored = run_task(load_stored_session(state->config));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->accessToken.view(), "access-1");
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].name, "desktop:session");
  EXPECT_EQ(events[0].payload, (json{{"session", session_view(expected)}}));
}

// A keyring that stops answering (an unlock prompt left open; here the
// daemon is stopped), with an earlier operation stuck ahead of the sign-in
// or while its new session is stored: the sign-in ends at the keyring's
// limit with the keyring's error, nobody is signed in, account_lock is
// free again, and nothing is left stored once the keyring answers. A
// session the service issued is ended there.
TEST_F(KeyringPasswordSignIn, AKeyringThatDoesNotAnswerEndsTheSignInAtItsLimit) {
  struct Case {
    std::string name;
    // True holds the keyring before the sign-in starts, so no login is sent. False holds it only
    // once the login request arrives, so the service has already issued a session that cannot be
    // stored.
    bool stuck_before_sending;
  };
  const std::vector<Case> cases = {{"a load stuck ahead", true}, {"storing the session", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with nothing stored, so a session found at the end could only come from
    // that case.
    ASSERT_TRUE(run_task(delete_stored_session(state->config)));
    // The service keeps its record across both cases, so the counts are compared with these
    // starting values.
    const std::size_t logins_before = requests_to(test::kLoginPath);
    const std::size_t logouts_before = requests_to(test::kLogoutPath);
    // The optional lets the hold begin late and end on demand, and the shared pointer lets the
    // test, the login handler and LetGo act on the same hold.
    auto held = std::make_shared<std::optional<session_test::HeldKeyring>>();
    // The handler below holds the keyring too: let go on every way out of
    // the case, a failed assertion's included.
    struct LetGo {
      std::shared_ptr<std::optional<session_test::HeldKeyring>> held;
      ~LetGo() { held->reset(); }
    } const let_go{held};
    std::optional<std::future<Result<std::optional<Session>>>> ahead;
    if (c.stuck_before_sending) {
      held->emplace();
      ahead = lumivare::testing::start_task(load_stored_session(state->config));
      // Waits until the load occupies the keyring's lane; otherwise the sign-in could get in ahead
      // of it and the case would prove nothing.
      ASSERT_TRUE(lumivare::testing::wait_until([] { return keyring_lane().jobs() == 1; }));
    }
    service.on("POST", test::kLoginPath, [held](const lumivare::testing::RecordedRequest&) {
      // Begins the hold between the keyring check that precedes the request and the storing that
      // follows it, which is the moment the second case is about.
      if (!held->has_value()) held->emplace();
      return FakeResponse::json(200, test::session_json("access-1", "refresh-1"));
    });
    service.on("POST", test::kLogoutPath, FakeResponse::json(200, json::object()));

    SignInTimings timings;
    // Shortens the keyring wait so that each case ends soon; the bound of ten seconds below leaves
    // ample room above it.
    timings.keyring.wait = std::chrono::milliseconds(300);
    auto signing_in = lumivare::testing::start_task(
        auth_login(*state, *sign_in_slots, &app, login_request("ada@example.test", "pw"), timings));
    // Answered while the keyring is still held; the bound only guards
    // against a hang, well below D-Bus's own time-out.
    ASSERT_EQ(signing_in.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto refused = signing_in.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "secure_storage_unavailable");
    EXPECT_FALSE(state->account_lock.is_held());
    EXPECT_FALSE(with_slot([](SessionSlot& slot) { return slot.session.has_value(); }));
    // The same number serves for logins and logouts: a session issued must be ended once, and
    // where no login was sent there is nothing to end.
    const std::size_t sent = c.stuck_before_sending ? 0U : 1U;
    EXPECT_EQ(requests_to(test::kLoginPath), logins_before + sent);
    EXPECT_EQ(requests_to(test::kLogoutPath), logouts_before + sent);

    // Confirms that the keyring was still held when the sign-in ended, so the refusal came from
    // the time limit and not from an answer.
    ASSERT_TRUE(held->has_value());
    held->reset();
    // Collects the earlier load, which can finish now that the keyring answers again, before the
    // store is inspected.
    if (ahead) (void)lumivare::testing::get_task_result(*ahead);
    const auto stored = run_task(load_stored_session(state->config));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->has_value());
  }
}

TEST_F(KeyringPasswordSignIn, WorkspaceChoiceLeavesAPendingSelection) {
  const json accounts = json::array({{{"id", "acct-1"}, {"name", "One"}}, {{"id", "acct-2"}, {"name", "Two"}}});
  // A 409 with this error is not a failure: the password was accepted and the service wants to
  // know which account to use.
  service.on(
      "POST", test::kLoginPath,
      FakeResponse::json(409, {{"error", "account_selection_required"}, {"code", "one-time"}, {"accounts", accounts}}));
  const auto outcome = login(login_request("ada@example.test", "pw"));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ((*outcome)["requiresWorkspaceSelection"], true);
  // The accounts pass through as they came, here with just id and name. The browser flow is
  // stricter and also requires role and plan.
  EXPECT_EQ((*outcome)["workspaces"], accounts);
  const std::string token = (*outcome)["selectionToken"];
  EXPECT_TRUE(is_uuid_v4(token));
  // The token, the workspaces and the flag are all the caller gets; the one-time code and the
  // verifier stay in the slot.
  EXPECT_EQ(outcome->size(), 3U);

  const std::string challenge = service.requests_to(test::kLoginPath)[0].json_body()["codeChallenge"];
  with_slot([&](SessionSlot& slot) {
    // A failed ASSERT leaves only this lambda, which is enough to keep the lines below from
    // reading an empty selection.
    ASSERT_TRUE(slot.pending_selection);
    EXPECT_EQ(slot.pending_selection->selection_token, token);
    EXPECT_EQ(slot.pending_selection->code.view(), "one-time");
    // The kept verifier is the one the sent challenge was made from.
    EXPECT_EQ(sha256_base64url(slot.pending_selection->code_verifier.view()), challenge);
    EXPECT_FALSE(slot.pending_selection->cancellation);
    EXPECT_FALSE(slot.session);
  });
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].payload, (json{{"session", nullptr}}));
}

TEST_F(KeyringPasswordSignIn, RepliesThatAreNotASignInFail) {
  struct Case {
    FakeResponse reply;
    CommandError error;
  };
  // The first two rows ask for a workspace choice but lack the code or give accounts that are no
  // list. The other two are successes by status, one with an empty body and one with an incomplete
  // session. The two kinds get different messages under the same code.
  const std::vector<Case> cases = {
      {FakeResponse::json(409, {{"error", "account_selection_required"}, {"accounts", json::array()}}),
       new_command_error("invalid_auth_response", "Workspace selection could not be started.")},
      {FakeResponse::json(409, {{"error", "account_selection_required"}, {"code", "c"}, {"accounts", "none"}}),
       new_command_error("invalid_auth_response", "Workspace selection could not be started.")},
      {FakeResponse::text(204, "", "application/json"),
       new_command_error("invalid_auth_response", "Sign-in returned an unexpected response.")},
      {FakeResponse::json(200, {{"accessToken", "only"}}),
       new_command_error("invalid_auth_response", "Sign-in returned an unexpected response.")},
  };
  for (const auto& c : cases) {
    service.on("POST", test::kLoginPath, c.reply);
    EXPECT_EQ(login(login_request("ada@example.test", "pw")).error(), c.error);
  }
  // A 409 with another code is mapped like any failed reply.
  service.on("POST", test::kLoginPath, FakeResponse::json(409, {{"error", "invalid_credentials"}}));
  const auto mapped = login(login_request("ada@example.test", "pw"));
  EXPECT_EQ(mapped.error().code, "invalid_credentials");
  // The mapped error keeps the HTTP status beside the service's own code.
  EXPECT_EQ(mapped.error().status, 409);
  // Checked once at the end, so it covers all the replies above: none of them may leave a session,
  // a selection or an event behind.
  EXPECT_FALSE(has_session());
  EXPECT_FALSE(has_pending_selection());
  EXPECT_TRUE(app.events().empty());
}

// An empty list is accepted as long as the code is present, whereas parse_oauth_accounts refuses
// one.
TEST_F(KeyringPasswordSignIn, EmptyAccountsStillOfferAChoice) {
  service.on(
      "POST", test::kLoginPath,
      FakeResponse::json(409, {{"error", "account_selection_required"}, {"code", "c"}, {"accounts", json::array()}}));
  const auto outcome = login(login_request("ada@example.test", "pw"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)["workspaces"], json::array());
}

TEST_F(KeyringPasswordSignIn, VerifiedChallengeTokenIsUsedOnceAndBeatsTheRequestToken) {
  // The service refuses each login, so nobody gets signed in and the command can be called three
  // times in a row; after a success the next call would end with already_signed_in.
  service.on("POST", test::kLoginPath, FakeResponse::json(401, {{"error", "invalid_credentials"}}));
  with_slot([](SessionSlot& slot) { slot.verified_challenge_token = SecretBuffer("desktop:held"); });
  (void)login(login_request("ada@example.test", "pw", "from-page"));
  (void)login(login_request("ada@example.test", "pw", "from-page"));
  (void)login(login_request("ada@example.test", "pw"));
  const auto sent = service.requests_to(test::kLoginPath);
  ASSERT_EQ(sent.size(), 3U);
  // The first login takes the held token although the request brings its own. The second finds the
  // slot empty and uses the request's token, and the third has neither. The held token is used up
  // even though that login failed.
  EXPECT_EQ(sent[0].json_body()["turnstileToken"], "desktop:held");
  EXPECT_EQ(sent[1].json_body()["turnstileToken"], "from-page");
  EXPECT_FALSE(sent[2].json_body().contains("turnstileToken"));
  EXPECT_FALSE(with_slot([](SessionSlot& slot) { return slot.verified_challenge_token.has_value(); }));
}

TEST_F(KeyringPasswordSignIn, AnEarlierSelectionIsDroppedEvenWhenSignInFails) {
  // Puts a selection straight into the slot, as an earlier sign-in awaiting a workspace choice
  // would leave it.
  with_slot([](SessionSlot& slot) {
    PendingSelection old;
    old.selection_token = "old";
    slot.pending_selection = std::move(old);
  });
  // The sign-in fails at the service, yet the old selection must be gone, so its token can no
  // longer be used to finish the earlier sign-in.
  service.on("POST", test::kLoginPath, FakeResponse::json(500, json::object()));
  EXPECT_FALSE(login(login_request("ada@example.test", "pw")));
  EXPECT_FALSE(has_pending_selection());
}

}  // namespace
}  // namespace lumivare::service
