// A part answered 401: the session is refreshed (at most three times per
// part), and a burst of 401s met with one token (two transfers and a
// markers sync) refreshes it once. These
// store the renewed session, so they run against a private keyring.

#include <atomic>

#include "service/keyring.hpp"
#include "upload_fixture.hpp"

namespace lumivare::capture::testing {
namespace {

using json = nlohmann::json;
using lumivare::testing::FakeResponse;
using lumivare::testing::Gate;

constexpr const char* kRefreshPath = "/api/auth/desktop/refresh";

class KeyringUploadRefresh : public UploadTest {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_KEYRING();
    ASSERT_TRUE(run(service::store_session(state->config, session_of())));
    service.on("POST", kRefreshPath, [this](const lumivare::testing::RecordedRequest&) {
      const int next = ++refreshes + 1;
      return FakeResponse::json(
          200, service::test::session_json("access-" + std::to_string(next), "refresh-" + std::to_string(next)));
    });
  }
  void TearDown() override {
    if (service::test::keyring_mode() == "private") (void)run(service::delete_stored_session(state->config));
  }

  std::atomic<int> refreshes{0};
};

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
  lumivare::testing::UploadService::Recording three;
  const CaptureManifest followed =
      uploaded("processing", three, {{"m1", 1000, std::string("Intro"), "2026-01-01T00:00:00Z", false}});
  // All three are refused only once all three were sent with the first token.
  auto all_sent = std::make_shared<Gate>();
  auto refused = FakeResponse::json(401, {{"error", "unauthorized"}});
  refused.gate = all_sent;
  uploads.script_parts(one, {refused});
  uploads.script_parts(two, {refused});
  uploads.script_markers(three, {refused});
  upload(first);
  upload(second);
  ASSERT_TRUE(begin(followed));
  ASSERT_TRUE(wait_until([&] {
    return uploads.parts(one).size() == 1 && uploads.parts(two).size() == 1 && uploads.marker_puts().size() == 1;
  }));
  all_sent->open();
  ASSERT_TRUE(wait_for_state(first.id, "ready"));
  ASSERT_TRUE(wait_for_state(second.id, "ready"));
  ASSERT_TRUE(wait_for_state(followed.id, "ready"));
  EXPECT_EQ(refreshes.load(), 1);
  EXPECT_EQ(uploads.parts(one).back().authorization, "Bearer access-2");
  EXPECT_EQ(uploads.parts(two).back().authorization, "Bearer access-2");
  const auto markers = service.requests_to("/api/recordings/" + three.recording_id + "/markers");
  ASSERT_EQ(markers.size(), 2U);
  EXPECT_EQ(markers[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(markers[1].header("Authorization"), "Bearer access-2");
  EXPECT_TRUE(stored(followed.id).markers[0].synced);
}

}  // namespace
}  // namespace lumivare::capture::testing
