// A part answered 401: the session is refreshed (at most three times per
// part), a burst of 401s met with one token (two transfers and a markers
// sync) refreshes it once, and a refresh already sent when its upload is
// paused still keeps the service's new tokens. These store the renewed
// session, so they run against a private keyring.

#include <atomic>

#include "service/keyring.hpp"
#include "service/session_access.hpp"
#include "upload_fixture.hpp"

namespace lumivare::capture::testing {
namespace {

using json = nlohmann::json;
using lumivare::testing::FakeResponse;
using lumivare::testing::Gate;

// The handlers below and the request counts both use this path.
constexpr const char* kRefreshPath = "/api/auth/desktop/refresh";

// Starts each test with the same first session in memory and in the keyring, and answers refreshes
// with numbered pairs, so that a bearer header tells how many refreshes came before the request.
class KeyringUploadRefresh : public UploadTest {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_KEYRING();
    ASSERT_TRUE(run(service::store_session(state->config, session_of())));
    service.on("POST", kRefreshPath, [this](const lumivare::testing::RecordedRequest&) {
      // The session starts at access-1, so the first refresh counts to 1 and gives access-2 with
      // refresh-2, and the third gives access-4.
      const int next = ++refreshes + 1;
      return FakeResponse::json(
          200, service::test::session_json("access-" + std::to_string(next), "refresh-" + std::to_string(next)));
    });
  }
  // GoogleTest calls this even when SetUp stopped early, so the mode is checked again before
  // anything is deleted from a keyring.
  void TearDown() override {
    if (service::test::keyring_mode() == "private") (void)run(service::delete_stored_session(state->config));
  }

  // Copies the token out while the session lock is held, because the view belongs to the session
  // behind that lock. Empty means signed out.
  std::optional<std::string> held_access_token() {
    auto guard = run(service::lock_session(*state));
    if (!guard->session) return std::nullopt;
    return std::string(guard->session->accessToken.view());
  }
  std::optional<std::string> stored_access_token() {
    auto stored = run(service::load_stored_session(state->config));
    // A keyring that cannot be read gives a marker text, not an empty result. A test that expects
    // no stored session then fails on a read error instead of passing.
    if (!stored) return "<unreadable>";
    if (!*stored) return std::nullopt;
    return std::string((*stored)->accessToken.view());
  }

  std::atomic<int> refreshes{0};
};

// Each of the first three 401s leads to one refresh and another PUT. The fourth finds the
// allowance spent and ends in "upload_failed", so there are four PUTs and three refreshes.
TEST_F(KeyringUploadRefresh, FourUnauthorizedRepliesToAPartRefreshThreeTimes) {
  const CaptureManifest record = saved_recording(1000);
  const auto expected = uploads.expect_recording(record.id);
  std::vector<FakeResponse> unauthorized(4, FakeResponse::json(401, {{"error", "unauthorized"}}));
  uploads.script_parts(expected, unauthorized);
  upload(record);
  ASSERT_TRUE(wait_for_state(record.id, "upload_failed"));
  EXPECT_EQ(refreshes.load(), 3);
  const auto parts = uploads.parts(expected);
  ASSERT_EQ(parts.size(), 4U);
  EXPECT_EQ(parts[0].authorization, "Bearer access-1");
  EXPECT_EQ(parts[3].authorization, "Bearer access-4");
}

TEST_F(KeyringUploadRefresh, TwoTransfersAndAMarkersSyncRefusedOnOneTokenRefreshItOnce) {
  const CaptureManifest first = saved_recording(1000);
  const CaptureManifest second = saved_recording(1000);
  const auto one = uploads.expect_recording(first.id);
  const auto two = uploads.expect_recording(second.id);
  // Declared empty and handed to uploaded(), after which its recording_id names the markers path
  // checked at the end.
  lumivare::testing::UploadService::Recording three;
  const CaptureManifest followed =
      uploaded("processing", three, {{"m1", 1000, std::string("Intro"), "2026-01-01T00:00:00Z", false}});
  // All three are refused only once all three were sent with the first token.
  auto all_sent = std::make_shared<Gate>();
  auto refused = FakeResponse::json(401, {{"error", "unauthorized"}});
  // The scripted copies share this one gate, so a single open() lets all three refusals go
  // together.
  refused.gate = all_sent;
  uploads.script_parts(one, {refused});
  uploads.script_parts(two, {refused});
  uploads.script_markers(three, {refused});
  upload(first);
  upload(second);
  ASSERT_TRUE(begin(followed));
  // One request from each of the three shows that all of them left with access-1. Opening the gate
  // sooner could let a late one start with the new token, and the burst would not be tested.
  ASSERT_TRUE(wait_until([&] {
    return uploads.parts(one).size() == 1 && uploads.parts(two).size() == 1 && uploads.marker_puts().size() == 1;
  }));
  all_sent->open();
  ASSERT_TRUE(wait_for_state(first.id, "ready"));
  ASSERT_TRUE(wait_for_state(second.id, "ready"));
  ASSERT_TRUE(wait_for_state(followed.id, "ready"));
  // The first to handle its 401 renews the session. The other two must notice that the refused
  // token is no longer the current one and send again with access-2.
  EXPECT_EQ(refreshes.load(), 1);
  EXPECT_EQ(uploads.parts(one).back().authorization, "Bearer access-2");
  EXPECT_EQ(uploads.parts(two).back().authorization, "Bearer access-2");
  const auto markers = service.requests_to("/api/recordings/" + three.recording_id + "/markers");
  ASSERT_EQ(markers.size(), 2U);
  EXPECT_EQ(markers[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(markers[1].header("Authorization"), "Bearer access-2");
  EXPECT_TRUE(stored(followed.id).markers[0].synced);
}

TEST_F(KeyringUploadRefresh, ARefreshSentBeforeAPauseKeepsTheRotatedTokens) {
  struct Case {
    std::string name;
    bool signed_out_meanwhile;
  };
  const std::vector<Case> cases = {{"kept", false}, {"signed out meanwhile", true}};
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // Memory and keyring both go back to the first pair, since the case before leaves other
    // contents in them.
    install(session_of());
    ASSERT_TRUE(run(service::store_session(state->config, session_of())));
    // The service renews only its latest refresh token, and gives a new pair
    // each time; its reply waits for the gate, the pair issued already.
    auto reply_held = std::make_shared<Gate>();
    // Shared with the handler by value, as the handler stays registered after this pass of the
    // loop. It starts at 1 to match refresh-1, and this handler does not touch the fixture's
    // counter.
    auto issued = std::make_shared<std::atomic<int>>(1);
    service.on("POST", kRefreshPath, [reply_held, issued](const lumivare::testing::RecordedRequest& request) {
      const int current = issued->load();
      if (json::parse(request.body).value("refreshToken", "") != "refresh-" + std::to_string(current)) {
        return FakeResponse::json(401, {{"error", "invalid_refresh_token"}});
      }
      // The old token is spent before the reply is let go. From here refresh-1 is answered 401, so
      // a client that drops this reply has lost its session.
      issued->store(current + 1);
      const std::string next = std::to_string(current + 1);
      FakeResponse renewed = FakeResponse::json(200, service::test::session_json("access-" + next, "refresh-" + next));
      renewed.gate = reply_held;
      return renewed;
    });
    service.on("POST", "/api/auth/desktop/logout", FakeResponse::json(200, json::object()));
    // Requests add up over both cases, so each case counts from where it began.
    const std::size_t refreshes_before = service.requests_to(kRefreshPath).size();
    const std::size_t logouts_before = service.requests_to("/api/auth/desktop/logout").size();

    lumivare::testing::UploadService::Recording expected;
    const CaptureManifest followed =
        uploaded("processing", expected, {{"m1", 1000, std::string("Intro"), "2026-01-01T00:00:00Z", false}});
    uploads.script_markers(expected, {FakeResponse::json(401, {{"error", "unauthorized"}})});
    ASSERT_TRUE(begin(followed));
    ASSERT_TRUE(service.wait_for_requests(refreshes_before + 1, kRefreshPath));
    // Paused as quitting or a pause does it: the task ends without the reply.
    ASSERT_TRUE(upload_tokens->cancel(followed.id));
    // The gate is still closed here, so reaching zero shows that the paused task does not wait for
    // the refresh it started.
    ASSERT_TRUE(wait_until([&] { return tasks_running() == 0; }, std::chrono::seconds(5)));
    if (each.signed_out_meanwhile) {
      // The sign-out clears memory and keyring while the renewed pair is still on its way, so the
      // late reply finds no session to renew.
      auto guard = run(service::lock_session_for_change(*state));
      guard->session.reset();
      guard.unlock();
      ASSERT_TRUE(run(service::delete_stored_session(state->config)));
    }
    reply_held->open();

    if (each.signed_out_meanwhile) {
      // Not brought back; the pair the service issued is ended there.
      ASSERT_TRUE(service.wait_for_requests(logouts_before + 1, "/api/auth/desktop/logout"));
      EXPECT_EQ(service.requests_to("/api/auth/desktop/logout").back().header("Authorization"), "Bearer access-2");
      EXPECT_FALSE(held_access_token());
      EXPECT_FALSE(stored_access_token());
      continue;
    }
    // Polled, because the refresh finishes on its own after the upload task has ended.
    ASSERT_TRUE(wait_until([&] { return held_access_token() == "access-2"; }, std::chrono::seconds(10)));
    // Read once without waiting, so the new pair must already be in the keyring when the held
    // session shows it.
    EXPECT_EQ(stored_access_token(), "access-2");
    // The next run goes on with the new pair and refreshes nothing.
    ASSERT_TRUE(begin(followed));
    ASSERT_TRUE(wait_for_state(followed.id, "ready"));
    EXPECT_EQ(service.requests_to(kRefreshPath).size(), refreshes_before + 1);
    const auto markers = service.requests_to("/api/recordings/" + expected.recording_id + "/markers");
    // The first is the refused sync of the paused run, the second the sync of the run after it.
    ASSERT_EQ(markers.size(), 2U);
    EXPECT_EQ(markers[1].header("Authorization"), "Bearer access-2");
    EXPECT_TRUE(stored(followed.id).markers[0].synced);
  }
}

}  // namespace
}  // namespace lumivare::capture::testing
