// Browser sign-in: the checks of what the service answers as tables, then
// whole attempts against the fake service with a browser that really
// requests the loopback callback. Every attempt that gets past its start
// needs a keyring (Keyring*).

#include "service/commands/browser_sign_in.hpp"

#include <gtest/gtest.h>

#include <future>

#include "auth_paths.hpp"
#include "service/commands/login.hpp"
#include "service/commands/workspace_selection.hpp"
#include "service/keyring.hpp"
#include "sign_in_fixture.hpp"

namespace lumivare::service {
namespace {

using lumivare::testing::FakeResponse;
using lumivare::testing::get_task_result;
using lumivare::testing::RecordedRequest;
using lumivare::testing::run_task;
using lumivare::testing::start_task;
using nlohmann::json;
using test::OAuthScript;
using test::SignInTest;
using test::token43;

// Checks browser sign-in in two layers. The plain tests feed hand-made URLs and JSON bodies to the
// check functions and compare values or error codes. The fixture tests script the fake service
// with script_oauth, run run_browser_sign_in as a task, and then hold its result against three
// records: the requests the service received, the addresses and events the app saw, and what is
// left in the session and browser slots. An attempt moves from start through the launch page and
// result polling to the code exchange, and one that ends early after its start is withdrawn
// through the cancel path. Answers have to be scripted before the attempt that meets them starts.
constexpr const char* kOauthStartPath = "/api/auth/desktop/oauth/start";
constexpr const char* kOauthResultPath = "/api/auth/desktop/oauth/result";
constexpr const char* kCancelPath = "/api/auth/desktop/oauth/cancel";

// The launch address must match in origin and path and carry the attempt's id as its sole query
// parameter; a fragment is refused too.
TEST(OAuthLaunchUrl, OnlyTheLaunchPageOfThisAttempt) {
  const std::string id = token43('L');
  const std::string page = std::string(test::kOrigin) + "/api/auth/desktop/oauth/launch";
  struct Case {
    std::string url;
    std::string code;  // empty when accepted
  };
  // Same length as the id with a single character changed, so this row is refused for naming
  // another attempt and not for a malformed id.
  std::string one_off = id;
  one_off[3] = 'M';
  // An explicit :443 is accepted because it is the default port of https, while :444 makes a
  // different origin. An extra parameter is refused on either side of the id. Text that is no URL
  // gets invalid_auth_response, which separates an unreadable answer from a readable address that
  // points to the wrong place.
  const std::vector<Case> cases = {
      {page + "?id=" + id, ""},
      {"https://api.example.test:443/api/auth/desktop/oauth/launch?id=" + id, ""},
      {page + "?id=" + id + "&x=1", "oauth_destination_invalid"},
      {page + "?x=1&id=" + id, "oauth_destination_invalid"},
      {page + "/?id=" + id, "oauth_destination_invalid"},
      {page + "?id=" + id + "#f", "oauth_destination_invalid"},
      {"https://api.example.test:444/api/auth/desktop/oauth/launch?id=" + id, "oauth_destination_invalid"},
      {"http://api.example.test/api/auth/desktop/oauth/launch?id=" + id, "oauth_destination_invalid"},
      {"https://u@api.example.test/api/auth/desktop/oauth/launch?id=" + id, "oauth_destination_invalid"},
      {page + "?id=" + one_off, "oauth_destination_invalid"},
      {page, "oauth_destination_invalid"},
      {"https://evil.test/api/auth/desktop/oauth/launch?id=" + id, "oauth_destination_invalid"},
      {"no url", "invalid_auth_response"},
  };
  for (const auto& c : cases) {
    const auto checked = check_oauth_launch_url(c.url, id, test::kOrigin);
    if (c.code.empty()) {
      EXPECT_TRUE(checked) << c.url;
    } else {
      // ASSERT, not EXPECT, because error() on the next line may be read only when the check
      // failed.
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error().code, c.code) << c.url;
    }
  }
  // The attempt id itself: 43 characters of the base64url alphabet.
  for (const std::string& bad : {id.substr(1), id + "x", std::string(42, 'a') + "+"}) {
    // The bad id stands in the URL and is also passed as the expected one, so the two agree and
    // only the id's form can cause the refusal. The rows are 42 characters, 44 characters, and 43
    // characters ending in '+', which belongs to plain base64 but not to base64url.
    EXPECT_EQ(check_oauth_launch_url((page + "?id=").append(bad), bad, test::kOrigin).error().code,
              "oauth_destination_invalid");
  }
  // Here the launch address is good and the service origin is the unreadable part; the code is the
  // same as for an unreadable launch address.
  EXPECT_EQ(check_oauth_launch_url(page + "?id=" + id, id, "nope").error().code, "invalid_auth_response");
}

// A usable hint is kept between 2000 and 60000 ms: 500 is raised to 2000, 2500 stays, and 120000
// is cut to 60000.
TEST(OAuthRetryWait, ClampsTheServicesHint) {
  // Default timings, not the fixture's fast ones, because the expected numbers are the default
  // bounds.
  const SignInTimings production;
  struct Case {
    json body;
    std::int64_t wait_ms;
  };
  // A hint that is negative, fractional, a string or absent gives the longest wait, so -5 becomes
  // 60000 and not 2000. The last row is the largest unsigned 64-bit value, which would turn into
  // -1 if it were converted to a signed number before the comparison with the bounds.
  const std::vector<Case> cases = {
      {{{"retryAfterMs", 500}}, 2000},
      {{{"retryAfterMs", 2500}}, 2500},
      {{{"retryAfterMs", 120000}}, 60000},
      {{{"retryAfterMs", -5}}, 60000},
      {{{"retryAfterMs", 1.5}}, 60000},
      {{{"retryAfterMs", "100"}}, 60000},
      {json::object(), 60000},
      {nullptr, 60000},
      {{{"retryAfterMs", 18446744073709551615ULL}}, 60000},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth_retry_wait(c.body, production).count(), c.wait_ms) << c.body.dump();
}

TEST(OAuthAccounts, ReadsTheCodeAndFourTextsPerAccount) {
  // The fifth member, extra, must not come through in the parsed account.
  const json account = {{"id", "a"}, {"name", "n"}, {"role", "r"}, {"plan", "p"}, {"extra", true}};
  json good = {{"code", std::string(20, 'c')}, {"accounts", json::array({account})}};
  // The parser writes to the body it is given, so good has to be a modifiable variable that can be
  // looked at again afterwards.
  auto parsed = parse_oauth_accounts(good);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->code.view(), std::string(20, 'c'));
  // The json type compares objects by their members, so the order in which they are written here
  // does not matter; a leftover extra would make the two unequal.
  EXPECT_EQ(parsed->accounts, std::vector<json>{json({{"id", "a"}, {"name", "n"}, {"plan", "p"}, {"role", "r"}})});
  EXPECT_EQ(good["code"], "");  // wiped

  // Builds a fresh valid body for each call and applies one change, so a refusal can be traced to
  // that change alone. The body is local because parsing modifies it.
  auto with = [&](const std::function<void(json&)>& change) {
    json body = {{"code", std::string(20, 'c')}, {"accounts", json::array({account})}};
    change(body);
    return parse_oauth_accounts(body);
  };
  // The upper limits are inclusive: 256 characters of code, 1000 accounts and 4096 characters of
  // name still pass. The table below goes one step past each of them.
  EXPECT_TRUE(with([](json& b) { b["code"] = std::string(256, 'c'); }));
  EXPECT_TRUE(with([&](json& b) { b["accounts"] = json(std::vector<json>(1000, account)); }));
  EXPECT_TRUE(with([&](json& b) { b["accounts"][0]["name"] = std::string(4096, 'n'); }));
  // Each row breaks one rule: a code of 19 or 257 characters or none, an account list that is
  // empty, has 1001 entries or is no array, and an account that is no object or has a text that is
  // empty, too long or not a string. One bad account refuses the whole reply; it is not skipped.
  const std::vector<std::function<void(json&)>> refused = {
      [](json& b) { b["code"] = std::string(19, 'c'); },
      [](json& b) { b["code"] = std::string(257, 'c'); },
      [](json& b) { b.erase("code"); },
      [](json& b) { b["accounts"] = json::array(); },
      [&](json& b) { b["accounts"] = json(std::vector<json>(1001, account)); },
      [](json& b) { b["accounts"][0]["plan"] = ""; },
      [](json& b) { b["accounts"][0]["role"] = 1; },
      [](json& b) { b["accounts"][0]["name"] = std::string(4097, 'n'); },
      [](json& b) { b["accounts"][0] = "acct"; },
      [](json& b) { b["accounts"] = "all"; },
  };
  // The index is printed on failure because the rows are functions and have no readable form of
  // their own.
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(with(refused[i]).error(), new_command_error("invalid_auth_response",
                                                          "Browser sign-in returned an unexpected response. Start "
                                                          "sign-in again."))
        << i;
  }
}

// Both the overall switch and the provider's own entry must be the boolean true. The string
// "true", a missing enabled, a provider that is not listed and a plain list of names all count as
// not offered.
TEST(OAuthCapabilities, TheProviderMustBeEnabledAsABoolean) {
  EXPECT_TRUE(oauth_provider_enabled({{"enabled", true}, {"providers", {{"google", true}}}}, "google"));
  EXPECT_FALSE(oauth_provider_enabled({{"enabled", true}, {"providers", {{"google", true}}}}, "apple"));
  EXPECT_FALSE(oauth_provider_enabled({{"enabled", true}, {"providers", {{"google", "true"}}}}, "google"));
  EXPECT_FALSE(oauth_provider_enabled({{"enabled", false}, {"providers", {{"google", true}}}}, "google"));
  EXPECT_FALSE(oauth_provider_enabled({{"providers", {{"google", true}}}}, "google"));
  EXPECT_FALSE(oauth_provider_enabled({{"enabled", true}, {"providers", json::array({"google"})}}, "google"));
}

// Adds to the sign-in fixture what one browser attempt needs: the service's script, the timings
// and the listener's limits. The keyring variants below derive from it so that they share the same
// way of starting.
class BrowserSignIn : public SignInTest {
 protected:
  // Returns while the attempt is still running, so a test can cancel it or look at the slots in
  // between. The task works on the fixture's state, slots and app, so its result has to be
  // collected before the test ends. A test that needs other timings sets them before this call.
  std::future<Result<json>> start(std::string provider = "google") {
    return start_task(run_browser_sign_in(*state, *sign_in_slots, &app, std::move(provider), timings, limits));
  }
  // Blocks until the attempt has ended, so something must end it: a played browser, a refusal or
  // the time limit.
  Result<json> sign_in(std::string provider = "google") {
    auto running = start(std::move(provider));
    return get_task_result(running);
  }

  OAuthScript script;
  // With the default timings a rate-limited poll would wait at least two seconds, as the retry
  // table shows.
  SignInTimings timings = test::fast_timings();
  LoopbackLimits limits;
};

TEST_F(BrowserSignIn, RefusedWhileRecordingBeforeAnyRequest) {
  add_active_recording();
  // The service is ready to answer, so the refusal cannot come from a request that failed.
  script_oauth(service, script);
  EXPECT_EQ(sign_in().error().code, "capture_active");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(browser_slot_empty());
}

TEST_F(BrowserSignIn, RefusedWhileUploadingOrSignedIn) {
  script_oauth(service, script);
  // The upload counts as active for as long as this hold is kept.
  CountHold uploading = state->uploads.count_transfer();
  EXPECT_EQ(sign_in().error(),
            new_command_error("uploads_active", "Finish or cancel pending uploads before changing accounts."));
  // Given up before the second start, so that the upload cannot be the reason for that refusal.
  uploading.release();
  with_slot([](SessionSlot& slot) { slot.session = test::make_session("a", "r"); });
  EXPECT_EQ(sign_in().error().code, "already_signed_in");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(browser_slot_empty());
}

// Cancelling is harmless to repeat or to call too early: without an attempt it answers null and
// reports no error.
TEST_F(BrowserSignIn, CancelWithNothingPendingSendsNothing) {
  EXPECT_EQ(run_task(auth_oauth_cancel(*state, *sign_in_slots)), json(nullptr));
  EXPECT_TRUE(service.requests().empty());
}

class NoKeyringBrowserSignIn : public BrowserSignIn {
 protected:
  void SetUp() override { REQUIRE_NO_KEYRING(); }
};

// Without a keyring the new session could not be stored, so the attempt ends before even the
// provider's availability is asked for.
TEST_F(NoKeyringBrowserSignIn, RefusesBeforeAskingTheService) {
  script_oauth(service, script);
  EXPECT_EQ(sign_in().error().code, "secure_storage_unavailable");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(browser_slot_empty());
}

class KeyringBrowserSignIn : public BrowserSignIn {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_KEYRING(); }
};

TEST_F(KeyringBrowserSignIn, OneAccountSignsInThroughTheWholeLoop) {
  script_oauth(service, script);
  // Shared between the played browser and the test, which later waits on it for the page the
  // loopback listener returned.
  auto visit = std::make_shared<test::BrowserVisit>();
  test::play_browser(app, script, visit);
  // A token left from an earlier challenge; the check near the end expects a completed sign-in to
  // have cleared it.
  with_slot([](SessionSlot& slot) { slot.verified_challenge_token = SecretBuffer("desktop:left-over"); });

  // Uses a provider other than the helper's default, so the start request shows that the argument
  // is really passed on.
  const auto outcome = sign_in("apple");
  ASSERT_TRUE(outcome) << outcome.error().message;
  const json view = session_view(test::make_session("access-new", "refresh-new", "acct-1"));
  EXPECT_EQ(*outcome, (json{{"session", view}, {"status", "signed_in"}}));

  // The browser got the success page.
  EXPECT_EQ(test::status_line(visit->wait().value_or("")), "HTTP/1.1 200 OK");
  const auto opened = app.opened();
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(opened[0], service.origin() + "/api/auth/desktop/oauth/launch?id=" + script.server_attempt_id);

  const auto starts = service.requests_to(kOauthStartPath);
  ASSERT_EQ(starts.size(), 1U);
  const json start_body = starts[0].json_body();
  EXPECT_EQ(start_body["app"], "production");
  EXPECT_EQ(start_body["provider"], "apple");
  EXPECT_EQ(start_body["loopbackPort"], script.loopback_port->load());
  // Kept for comparison with the verifier, which is sent in later requests. The start request
  // carries just this digest.
  const std::string challenge = start_body["codeChallenge"];
  const auto results = service.requests_to(kOauthResultPath);
  ASSERT_FALSE(results.empty());
  const json last = results.back().json_body();
  EXPECT_EQ(last["completionProof"], script.proof);
  EXPECT_EQ(last["id"], script.server_attempt_id);
  // Hashing the verifier must give the challenge from the start request; this is what ties the
  // poll to the client that began the attempt.
  EXPECT_EQ(sha256_base64url(last["codeVerifier"].get<std::string>()), challenge);
  // Polls sent before the browser came back have no proof to show. The last one is left out
  // because it carries the proof and was checked above.
  for (std::size_t i = 0; i + 1 < results.size(); ++i) EXPECT_FALSE(results[i].json_body().contains("completionProof"));

  const auto exchanges = service.requests_to(test::kExchangePath);
  ASSERT_EQ(exchanges.size(), 1U);
  EXPECT_EQ(exchanges[0].json_body()["code"], script.code);
  EXPECT_EQ(exchanges[0].json_body()["accountId"], "acct-1");
  // The exchange must reuse the attempt's verifier; a newly made one would not match the challenge
  // the service holds.
  EXPECT_EQ(exchanges[0].json_body()["codeVerifier"], last["codeVerifier"]);

  EXPECT_TRUE(browser_slot_empty());
  // A completed attempt must not be withdrawn as well.
  EXPECT_EQ(requests_to(kCancelPath), 0U);
  EXPECT_FALSE(with_slot([](SessionSlot& slot) { return slot.verified_challenge_token.has_value(); }));
  const auto stored = run_task(load_stored_session(state->config));
  // The outer value says that the load worked, the inner one that a session was found. Both are
  // needed before the session is read below.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->accessToken.view(), "access-new");
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].payload, (json{{"session", view}}));
  // The listener may close a moment after the sign-in has answered, so the port is polled and not
  // tried just once.
  EXPECT_TRUE(
      test::wait_until([&] { return test::port_refuses(static_cast<std::uint16_t>(script.loopback_port->load())); }));
}

TEST_F(KeyringBrowserSignIn, SeveralAccountsLeaveAChoiceThatCompletesTheAttempt) {
  // The second account has an additional member x, which the offered workspaces must not show.
  script.accounts = json::array({{{"id", "acct-1"}, {"name", "One"}, {"role", "owner"}, {"plan", "team"}},
                                 {{"id", "acct-2"}, {"name", "Two"}, {"role", "member"}, {"plan", "free"}, {"x", 1}}});
  script_oauth(service, script);
  test::play_browser(app, script);
  const auto offered = sign_in();
  ASSERT_TRUE(offered) << offered.error().message;
  EXPECT_EQ((*offered)["requiresWorkspaceSelection"], true);
  EXPECT_EQ((*offered)["workspaces"],
            json::array({{{"id", "acct-1"}, {"name", "One"}, {"plan", "team"}, {"role", "owner"}},
                         {{"id", "acct-2"}, {"name", "Two"}, {"plan", "free"}, {"role", "member"}}}));
  const std::string token = (*offered)["selectionToken"];
  EXPECT_TRUE(is_uuid_v4(token));
  // An offer is announced with a null session, since nobody is signed in until a workspace has
  // been chosen.
  EXPECT_EQ(app.events().back().payload, (json{{"session", nullptr}}));
  // The attempt stays registered until the choice is made.
  EXPECT_EQ(browser_server_attempt_id(), script.server_attempt_id);
  EXPECT_EQ(requests_to(test::kExchangePath), 0U);

  // Picks the second account, so falling back to the first one would be noticed.
  const auto chosen = run_task(auth_select_workspace(*state, *sign_in_slots, &app, SelectionRequest{token, "acct-2"}));
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ((*chosen)["session"]["accountId"], "acct-2");
  EXPECT_EQ(service.requests_to(test::kExchangePath)[0].json_body()["code"], script.code);
  EXPECT_TRUE(browser_slot_empty());
  // Choosing completes the attempt, so no withdrawal follows.
  EXPECT_EQ(requests_to(kCancelPath), 0U);
}

TEST_F(KeyringBrowserSignIn, FailedChoiceWithdrawsTheAttempt) {
  script.accounts = json::array({{{"id", "acct-1"}, {"name", "One"}, {"role", "owner"}, {"plan", "team"}},
                                 {{"id", "acct-2"}, {"name", "Two"}, {"role", "member"}, {"plan", "free"}}});
  script_oauth(service, script);
  test::play_browser(app, script);
  const auto offered = sign_in();
  ASSERT_TRUE(offered) << offered.error().message;
  const std::string token = (*offered)["selectionToken"];
  // acct-9 was not among the offered accounts. The answer is the same as for an expired selection.
  EXPECT_EQ(
      run_task(auth_select_workspace(*state, *sign_in_slots, &app, SelectionRequest{token, "acct-9"})).error().code,
      "selection_expired");
  EXPECT_TRUE(browser_slot_empty());
  // The withdrawal may reach the service after the command has answered, hence the wait before the
  // request is read.
  ASSERT_TRUE(service.wait_for_requests(1, kCancelPath));
  EXPECT_EQ(service.requests_to(kCancelPath)[0].json_body()["id"], script.server_attempt_id);
  // acct-1 was on offer, yet the same token is refused now: the failed choice used up the
  // selection, and the user has to sign in again.
  EXPECT_EQ(
      run_task(auth_select_workspace(*state, *sign_in_slots, &app, SelectionRequest{token, "acct-1"})).error().code,
      "selection_expired");
}

// The opener waits for the main thread; meanwhile the slot's mutex is free
// (a main-thread taker would otherwise deadlock), and a cancel that meets
// the launch answers only once the browser has opened.
TEST_F(KeyringBrowserSignIn, TheBrowserOpensOutsideTheSlotMutex) {
  script_oauth(service, script);
  // Two signals in opposite directions: opener_entered tells the test that the opener is running,
  // and release_opener lets it return.
  std::promise<void> opener_entered;
  std::promise<void> release_opener;
  // A shared_future can be copied into the handler, which a plain future cannot.
  std::shared_future<void> released = release_opener.get_future().share();
  std::atomic<bool> opener_returned{false};
  // A promise can be set just once, so this handler allows for a single opening of the browser.
  app.on_open = [&, released](const std::string&) {
    opener_entered.set_value();
    released.wait();
    opener_returned = true;
  };
  auto running = start();
  // The time limit turns an attempt that fails before the browser opens into a test failure
  // instead of a hang.
  ASSERT_EQ(opener_entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // The guard from try_lock is a temporary and is gone at the end of this statement, so the cancel
  // on the next line can take the mutex.
  EXPECT_TRUE(sign_in_slots->browser_sign_in.try_lock().has_value());
  auto cancel = start_task(auth_oauth_cancel(*state, *sign_in_slots));
  // The cancel empties the slot first and waits for the opener afterwards, so an empty slot shows
  // that it has got as far as that wait. The short timeout below then shows that it has not
  // answered yet.
  EXPECT_TRUE(test::wait_until([&] { return browser_slot_empty(); }));
  EXPECT_EQ(cancel.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

  release_opener.set_value();
  EXPECT_EQ(get_task_result(cancel), json(nullptr));
  // Read only after the cancel has answered, which makes it a check of the order: had the cancel
  // come back early, this could still be false.
  EXPECT_TRUE(opener_returned);
  EXPECT_EQ(get_task_result(running).error().code, "oauth_cancelled");
  ASSERT_TRUE(service.wait_for_requests(1, kCancelPath));
}

TEST_F(KeyringBrowserSignIn, CancelWhileWaitingForTheBrowserRevokesTheAttempt) {
  script_oauth(service, script);
  // No browser is played here, so the attempt keeps polling until it is cancelled.
  auto running = start();
  ASSERT_TRUE(test::wait_until([&] { return !app.opened().empty(); }));
  const auto port = static_cast<std::uint16_t>(script.loopback_port->load());
  EXPECT_EQ(run_task(auth_oauth_cancel(*state, *sign_in_slots)), json(nullptr));
  EXPECT_EQ(get_task_result(running).error(), new_command_error("oauth_cancelled", "Browser sign-in was cancelled."));
  ASSERT_TRUE(service.wait_for_requests(1, kCancelPath));
  const json withdrawn = service.requests_to(kCancelPath)[0].json_body();
  EXPECT_EQ(withdrawn["id"], script.server_attempt_id);
  // The withdrawal carries the verifier behind the start's challenge, so the service can tell that
  // it comes from the client that began the attempt.
  EXPECT_EQ(sha256_base64url(withdrawn["codeVerifier"].get<std::string>()),
            service.requests_to(kOauthStartPath)[0].json_body()["codeChallenge"].get<std::string>());
  // Just the id and the verifier are sent.
  EXPECT_EQ(withdrawn.size(), 2U);
  EXPECT_TRUE(browser_slot_empty());
  EXPECT_TRUE(test::wait_until([&] { return test::port_refuses(port); }));
  // Nobody was signed in before or after, so there is no change of session to announce.
  EXPECT_TRUE(app.events().empty());
}

TEST_F(KeyringBrowserSignIn, NothingComingBackExpires) {
  script_oauth(service, script);
  // Shortens the attempt's whole lifetime so that it runs out within the test; no browser is
  // played to complete it.
  timings.oauth_limit = std::chrono::milliseconds(300);
  EXPECT_EQ(sign_in().error(),
            new_command_error("oauth_expired", "Browser sign-in expired. Start it again to continue."));
  EXPECT_TRUE(service.wait_for_requests(1, kCancelPath));
  const auto port = static_cast<std::uint16_t>(script.loopback_port->load());
  EXPECT_TRUE(test::wait_until([&] { return test::port_refuses(port); }));
  EXPECT_TRUE(browser_slot_empty());
}

TEST_F(KeyringBrowserSignIn, DeviantLaunchAddressesOpenNoBrowser) {
  // An extra parameter, a slash after the path and a foreign origin. The script is registered
  // again in each round because the launch address is part of it.
  for (const std::string& url :
       {service.origin() + "/api/auth/desktop/oauth/launch?id=" + script.server_attempt_id + "&x=1",
        service.origin() + "/api/auth/desktop/oauth/launch/?id=" + script.server_attempt_id,
        std::string("https://127.0.0.1:1/api/auth/desktop/oauth/launch?id=") + script.server_attempt_id}) {
    script.launch_url = url;
    script_oauth(service, script);
    EXPECT_EQ(sign_in().error(),
              new_command_error("oauth_destination_invalid", "The browser sign-in destination is not permitted."))
        << url;
  }
  // Checked after the loop, so it covers all three addresses: the refusal comes before the browser
  // is opened and before the first poll.
  EXPECT_TRUE(app.opened().empty());
  EXPECT_EQ(requests_to(kOauthResultPath), 0U);
  EXPECT_TRUE(browser_slot_empty());
}

TEST_F(KeyringBrowserSignIn, ProviderNotOfferedOrServiceAnswersOddly) {
  script.capabilities = {{"enabled", true}, {"providers", {{"google", "true"}}}};
  script_oauth(service, script);
  EXPECT_EQ(sign_in().error().code, "oauth_unavailable");
  EXPECT_EQ(requests_to(kOauthStartPath), 0U);

  script.capabilities = {{"enabled", true}, {"providers", {{"google", true}}}};
  script_oauth(service, script);
  // Registered after script_oauth so that it takes the place of the scripted start answer. The url
  // "x" cannot be read as an address, which gives the same code as in the launch table.
  service.on("POST", kOauthStartPath, FakeResponse::json(200, {{"id", script.server_attempt_id}, {"url", "x"}}));
  EXPECT_EQ(sign_in().error().code, "invalid_auth_response");

  // A 200 before the browser came back.
  script_oauth(service, script);
  // The body itself is well formed; it is refused because no proof had been sent that could have
  // earned it.
  service.on("POST", kOauthResultPath, FakeResponse::json(200, {{"code", script.code}, {"accounts", script.accounts}}));
  EXPECT_EQ(sign_in().error().code, "invalid_auth_response");
  ASSERT_TRUE(service.wait_for_requests(1, kCancelPath));

  // Stays set for the rest of the test, so this case comes last.
  app.open_fails = true;
  script_oauth(service, script);
  EXPECT_EQ(sign_in().error().code, "browser_unavailable");
  EXPECT_TRUE(browser_slot_empty());
}

TEST_F(KeyringBrowserSignIn, RateLimitedPollsWaitAndGoOn) {
  script_oauth(service, script);
  // The counter and the copies below belong to the handler, so it does not reach into the script
  // while the service is answering.
  auto served = std::make_shared<std::atomic<int>>(0);
  const std::string proof = script.proof;
  const std::string code = script.code;
  const json accounts = script.accounts;
  service.on("POST", kOauthResultPath, [served, proof, code, accounts](const RecordedRequest& request) {
    // fetch_add returns the old count, so requests 0 and 1 are turned away and the third is the
    // first to get a regular answer.
    if (served->fetch_add(1) < 2) return FakeResponse::json(429, {{"retryAfterMs", 1}});
    // value() supplies an empty string when the proof is absent, as in early polls, where a direct
    // lookup would fail.
    if (request.json_body().value("completionProof", std::string()) == proof) {
      return FakeResponse::json(200, {{"code", code}, {"accounts", accounts}});
    }
    return FakeResponse::json(202, {{"pending", true}});
  });
  test::play_browser(app, script);
  const auto outcome = sign_in();
  ASSERT_TRUE(outcome) << outcome.error().message;
  // Two limited polls and at least one that succeeded; pending answers in between can raise the
  // number.
  EXPECT_GE(requests_to(kOauthResultPath), 3U);
}

TEST_F(KeyringBrowserSignIn, ASecondStartWaitsAndReplacesWhatTheFirstLeft) {
  script.accounts = json::array({{{"id", "acct-1"}, {"name", "One"}, {"role", "owner"}, {"plan", "team"}},
                                 {{"id", "acct-2"}, {"name", "Two"}, {"role", "member"}, {"plan", "free"}}});
  script_oauth(service, script);
  test::play_browser(app, script);
  ASSERT_TRUE(sign_in());
  // The first attempt awaits a workspace choice; a new start withdraws it.
  app.on_open = nullptr;
  auto second = start();
  ASSERT_TRUE(service.wait_for_requests(1, kCancelPath));
  ASSERT_TRUE(test::wait_until([&] { return app.opened().size() == 2; }));
  // By the time the new attempt opened the browser, the old choice is gone.
  EXPECT_FALSE(has_pending_selection());
  EXPECT_EQ(run_task(auth_oauth_cancel(*state, *sign_in_slots)), json(nullptr));
  EXPECT_EQ(get_task_result(second).error().code, "oauth_cancelled");
}

}  // namespace
}  // namespace lumivare::service
