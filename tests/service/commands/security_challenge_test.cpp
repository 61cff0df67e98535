// The security challenge against the fake service, with a browser that
// only records what it was asked to open.

#include "service/commands/security_challenge.hpp"

#include <gtest/gtest.h>

#include "auth_paths.hpp"
#include "service/commands/login.hpp"
#include "sign_in_fixture.hpp"

namespace lumivare::service {
namespace {

using lumivare::testing::FakeResponse;
using lumivare::testing::get_task_result;
using lumivare::testing::run_task;
using lumivare::testing::start_task;
using nlohmann::json;
using test::SignInTest;

// Runs auth_challenge against a fake service: a start request returns an id and a page URL, the
// page opens in a recording browser, and the result path is polled until it yields a token, an
// error or the last permitted poll. An accepted token is kept in the session slot for a later
// sign-in, and a new challenge or a cancel clears it. The two tests before the fixture check the
// URL and token rules on their own, without a service. The others register replies first, run the
// command, then look at the slot and the recorded requests.
constexpr const char* kChallengeStartPath = "/api/auth/desktop/challenge/start";
constexpr const char* kChallengeResultPath = "/api/auth/desktop/challenge/result";

// The id parameter may stand anywhere in the query, and the default port 443 counts as the same
// origin. A trailing slash, fragment, user information, other port, scheme or host is refused, as
// is a query whose first id differs even if a later one matches. Text that is no URL gets a
// different code from a wrong destination.
TEST(ChallengeUrl, OnlyTheServicesChallengePageForThisChallenge) {
  struct Case {
    std::string url;
    std::string code;  // empty when accepted
  };
  const std::string page = std::string(test::kOrigin) + "/api/auth/desktop/challenge";
  const std::vector<Case> cases = {
      {page + "?id=ch-1", ""},
      {page + "?id=ch-1&lang=en", ""},
      {page + "?lang=en&id=ch-1", ""},
      {"https://api.example.test:443/api/auth/desktop/challenge?id=ch-1", ""},
      {page + "?id=ch+1%21", "challenge_destination_invalid"},  // decodes to "ch 1!"
      {page + "?id=other&id=ch-1", "challenge_destination_invalid"},
      {page + "?lang=en", "challenge_destination_invalid"},
      {page, "challenge_destination_invalid"},
      {page + "/?id=ch-1", "challenge_destination_invalid"},
      {"https://api.example.test:8443/api/auth/desktop/challenge?id=ch-1", "challenge_destination_invalid"},
      {"http://api.example.test/api/auth/desktop/challenge?id=ch-1", "challenge_destination_invalid"},
      {"https://user@api.example.test/api/auth/desktop/challenge?id=ch-1", "challenge_destination_invalid"},
      {"https://:pw@api.example.test/api/auth/desktop/challenge?id=ch-1", "challenge_destination_invalid"},
      {page + "?id=ch-1#top", "challenge_destination_invalid"},
      {"https://evil.test/api/auth/desktop/challenge?id=ch-1", "challenge_destination_invalid"},
      {"not a url", "native_state_unavailable"},
  };
  for (const auto& c : cases) {
    const auto checked = check_challenge_url(c.url, "ch-1", test::kOrigin);
    if (c.code.empty()) {
      EXPECT_TRUE(checked) << c.url;
    } else {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error().code, c.code) << c.url;
    }
  }
  // The id is compared after form decoding: + becomes a space and %21 an exclamation mark, so
  // "ch+1%21" matches "ch 1!".
  EXPECT_TRUE(check_challenge_url(page + "?id=ch+1%21", "ch 1!", test::kOrigin));
  // An origin that cannot be parsed is reported like an unparsable page URL, not as a wrong
  // destination.
  EXPECT_EQ(check_challenge_url(page + "?id=ch-1", "ch-1", "::").error().code, "native_state_unavailable");
}

// The prefix counts towards the length and is 8 bytes long: 8 + 2039 = 2047 passes, 8 + 2040 =
// 2048 does not. The bare prefix is enough, "desktop" without the colon is not, and case matters.
TEST(ChallengeToken, EightTo2047BytesWithThePrefix) {
  EXPECT_TRUE(is_accepted_challenge_token("desktop:"));
  EXPECT_TRUE(is_accepted_challenge_token("desktop:" + std::string(2039, 'x')));
  EXPECT_FALSE(is_accepted_challenge_token("desktop:" + std::string(2040, 'x')));
  EXPECT_FALSE(is_accepted_challenge_token("desktop"));
  EXPECT_FALSE(is_accepted_challenge_token("Desktop:abc"));
}

class SecurityChallenge : public SignInTest {
 protected:
  void SetUp() override {
    // The handler reads page_url at each request, not when it is registered. That is why it may be
    // assigned afterwards, and why a test can change the page by setting the member.
    service.on("POST", kChallengeStartPath, [this](const lumivare::testing::RecordedRequest&) {
      return FakeResponse::json(200, {{"id", "ch-1"}, {"url", page_url}});
    });
    page_url = service.origin() + "/api/auth/desktop/challenge?id=ch-1";
    timings.challenge_polls = 5;
  }

  Result<json> challenge() { return run_task(auth_challenge(*state, *sign_in_slots, &app, timings)); }

  std::optional<std::string> held_token() {
    // The text is copied out inside the callback, so no view into the slot's secret is used after
    // with_slot returns.
    return with_slot([](SessionSlot& slot) -> std::optional<std::string> {
      if (!slot.verified_challenge_token) return std::nullopt;
      return std::string(slot.verified_challenge_token->view());
    });
  }

  std::string page_url;
  SignInTimings timings = test::fast_timings();
};

TEST_F(SecurityChallenge, VerifiedTokenIsHeldForTheNextSignIn) {
  // A 202 means no answer yet and leads to another poll. The token arrives on the third poll,
  // within the five the fixture allows.
  service.on_sequence("POST", kChallengeResultPath,
                      {FakeResponse::json(202, json::object()), FakeResponse::json(202, json::object()),
                       FakeResponse::json(200, {{"turnstileToken", "desktop:verified"}})});
  EXPECT_EQ(challenge(), json({{"verified", true}}));
  EXPECT_EQ(app.opened(), std::vector<std::string>{page_url});
  EXPECT_EQ(held_token(), "desktop:verified");

  const auto start = service.requests_to(kChallengeStartPath);
  ASSERT_EQ(start.size(), 1U);
  // The challenge value is not known beforehand, so it is copied from the request itself. This
  // comparison therefore fixes only the app value and the set of keys; the hash check below covers
  // the value.
  EXPECT_EQ(start[0].json_body(),
            (json{{"app", "production"}, {"codeChallenge", start[0].json_body()["codeChallenge"]}}));
  const auto polls = service.requests_to(kChallengeResultPath);
  ASSERT_EQ(polls.size(), 3U);
  // Each poll proves it belongs to the start request: the SHA-256 of its verifier, in base64url,
  // must equal the challenge sent at the start.
  for (const auto& poll : polls) {
    EXPECT_EQ(poll.json_body()["id"], "ch-1");
    EXPECT_EQ(sha256_base64url(poll.json_body()["codeVerifier"].get<std::string>()),
              start[0].json_body()["codeChallenge"].get<std::string>());
  }
  // A cancel afterwards forgets the token.
  EXPECT_EQ(run_task(auth_challenge_cancel(*state, *sign_in_slots)), json(nullptr));
  EXPECT_EQ(held_token(), std::nullopt);
}

TEST_F(SecurityChallenge, ExpiresAfterItsLastUnansweredPoll) {
  // Planted so that the test can tell a token cleared by the new challenge from one that was never
  // there.
  with_slot([](SessionSlot& slot) { slot.verified_challenge_token = SecretBuffer("desktop:older"); });
  service.on("POST", kChallengeResultPath, FakeResponse::json(202, json::object()));
  EXPECT_EQ(challenge().error(),
            new_command_error("verification_expired", "Security verification expired. Start it again to continue."));
  // Exactly challenge_polls requests are sent; the fifth 202 ends the attempt.
  EXPECT_EQ(requests_to(kChallengeResultPath), 5U);
  // Starting a challenge forgot the older token.
  EXPECT_EQ(held_token(), std::nullopt);
}

TEST_F(SecurityChallenge, CancelEndsTheRunningVerification) {
  service.on("POST", kChallengeResultPath, FakeResponse::json(202, json::object()));
  // Enough polls that the challenge cannot expire before the cancel reaches it, which would give a
  // different error.
  timings.challenge_polls = 1000000;
  auto running = start_task(auth_challenge(*state, *sign_in_slots, &app, timings));
  // Waiting for the second poll makes sure the cancel lands while polling is under way.
  ASSERT_TRUE(service.wait_for_requests(2, kChallengeResultPath));
  EXPECT_EQ(run_task(auth_challenge_cancel(*state, *sign_in_slots)), json(nullptr));
  EXPECT_EQ(get_task_result(running).error(),
            new_command_error("verification_cancelled", "Security verification was cancelled."));
  EXPECT_EQ(held_token(), std::nullopt);
  // With nothing running it still answers null.
  EXPECT_EQ(run_task(auth_challenge_cancel(*state, *sign_in_slots)), json(nullptr));
}

TEST_F(SecurityChallenge, ASecondChallengeCancelsTheFirst) {
  // Each start gets its own challenge; only the second one ever passes.
  auto starts = std::make_shared<std::atomic<int>>(0);
  const std::string origin = service.origin();
  service.on("POST", kChallengeStartPath, [starts, origin](const lumivare::testing::RecordedRequest&) {
    // fetch_add returns the count before adding, so the first start gives 0 + 1 = "ch-1" and the
    // next "ch-2".
    const std::string id = "ch-" + std::to_string(starts->fetch_add(1) + 1);
    return FakeResponse::json(200, {{"id", id}, {"url", origin + "/api/auth/desktop/challenge?id=" + id}});
  });
  service.on("POST", kChallengeResultPath, [](const lumivare::testing::RecordedRequest& request) {
    if (request.json_body()["id"] == "ch-2") return FakeResponse::json(200, {{"turnstileToken", "desktop:second"}});
    return FakeResponse::json(202, json::object());
  });
  // Only the first challenge gets the long limit, so it can end only by being cancelled; the
  // second keeps the fixture's five polls.
  SignInTimings endless = timings;
  endless.challenge_polls = 1000000;
  auto first = start_task(auth_challenge(*state, *sign_in_slots, &app, endless));
  // The first challenge must have its id and be polling before the second starts, otherwise the
  // ids could be swapped.
  ASSERT_TRUE(service.wait_for_requests(1, kChallengeResultPath));
  EXPECT_EQ(challenge(), json({{"verified", true}}));
  EXPECT_EQ(get_task_result(first).error().code, "verification_cancelled");
  // Read after the first task has ended, so its cancellation has not removed the token the second
  // one stored.
  EXPECT_EQ(held_token(), "desktop:second");
}

TEST_F(SecurityChallenge, DeviantPagesAreRefusedWithoutOpeningTheBrowser) {
  // The start reply keeps the id "ch-1" throughout; the pages differ from it in id, in host and
  // scheme, and in a trailing slash.
  for (const std::string& url : {service.origin() + "/api/auth/desktop/challenge?id=ch-2",
                                 std::string("https://127.0.0.1:1/api/auth/desktop/challenge?id=ch-1"),
                                 service.origin() + "/api/auth/desktop/challenge/?id=ch-1"}) {
    page_url = url;
    EXPECT_EQ(challenge().error(), new_command_error("challenge_destination_invalid",
                                                     "The security verification destination is not permitted."))
        << url;
  }
  EXPECT_TRUE(app.opened().empty());
  EXPECT_EQ(requests_to(kChallengeResultPath), 0U);
}

TEST_F(SecurityChallenge, FailuresOfTheServiceAndTheBrowser) {
  // A start reply without a url cannot be used and fails before the browser is involved.
  service.on("POST", kChallengeStartPath, FakeResponse::json(200, {{"id", "ch-1"}}));
  EXPECT_EQ(challenge().error().code, "native_state_unavailable");

  // Registers the complete start reply again, replacing the one without a url.
  SetUp();
  app.open_fails = true;
  EXPECT_EQ(challenge().error(), new_command_error("browser_unavailable", "The system browser could not be opened."));
  app.open_fails = false;

  service.on("POST", kChallengeResultPath, FakeResponse::json(429, {{"error", "rate_limited"}}));
  const auto limited = challenge();
  EXPECT_EQ(limited.error().status, 429);
  // A 429 ends the challenge at the first poll, although four more would be permitted.
  EXPECT_EQ(requests_to(kChallengeResultPath), 1U);

  // The first token is 2048 bytes long, one too many; the second has the wrong prefix. Neither is
  // stored, as the last check shows.
  for (const std::string& token : {"desktop:" + std::string(2040, 'x'), std::string("web:token")}) {
    service.on("POST", kChallengeResultPath, FakeResponse::json(200, {{"turnstileToken", token}}));
    EXPECT_EQ(challenge().error().code, "native_state_unavailable");
  }
  EXPECT_EQ(held_token(), std::nullopt);
}

}  // namespace
}  // namespace lumivare::service
