// capture_retry_live's refusals on the fake audio layer: the live check
// before the record, then the record and its writer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "saved_fixture.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;
using namespace testing;  // the store and command fixtures

TEST_F(CaptureCommandsTest, WithoutALiveTranscriptARetryIsRefusedBeforeTheRecordIsLookedAt) {
  for (const std::string id : {"not-a-recording", "0b5d3c1e-2f4a-4b6c-8d7e-9f0a1b2c3d4e"}) {
    CallAnswer answer = call("capture_retry_live", {{"id", id}});
    EXPECT_EQ(answer.value["code"], "live_transcript_unavailable") << id;
    EXPECT_EQ(answer.value["message"], "Live transcript is unavailable. Your local recording is continuing.");
  }
}

using CaptureRetryLiveTest = SavedCaptureTest;

TEST_F(CaptureRetryLiveTest, OnlyTheOwnersRunningLiveRecordingTakesANewSession) {
  json without_live = start();
  ASSERT_EQ(without_live["state"], "recording");
  CaptureManifest paused = add_saved();
  paused.state = "paused";
  paused.liveRequested = true;
  (void)add_record(paused);
  CaptureManifest orphan = add_saved();  // "recording" on disk, no writer in the slot
  orphan.state = "recording";
  orphan.liveRequested = true;
  (void)add_record(orphan);
  const CaptureManifest foreign = add_saved(1.0, owner_b());
  const std::vector<std::pair<std::string, std::string>> cases{
      {paused.id, "capture_state_changed"},
      {orphan.id, "capture_state_changed"},
      {without_live["id"], "capture_state_changed"},
      {foreign.id, "capture_not_found"},
  };
  for (const auto& [id, code] : cases) EXPECT_EQ(rejected("capture_retry_live", {{"id", id}}), code) << id;
  EXPECT_TRUE(live_port->started().empty());
  ASSERT_EQ(resolved("capture_stop", {{"id", without_live["id"]}})["state"], "saved_local");
  // Neither may stay open for the next start.
  orphan.state = "interrupted";
  (void)add_record(orphan);
  paused.state = "interrupted";
  (void)add_record(paused);

  // A live recording: a role outside the recording roles is refused by the
  // frame; a member gets the new session.
  json live = start({{"liveTranscript", true}});
  ASSERT_EQ(live["state"], "recording");
  ASSERT_EQ(live_port->started().size(), 1U);
  change_slot([](service::SessionSlot& slot) { slot.session->role = "viewer"; });
  EXPECT_EQ(rejected("capture_retry_live", {{"id", live["id"]}}), "forbidden");
  change_slot([](service::SessionSlot& slot) { slot.session->role = "member"; });
  json retried = resolved("capture_retry_live", {{"id", live["id"]}});
  EXPECT_EQ(retried["liveTranscript"]["state"], "test");
  EXPECT_EQ(live_port->started().size(), 2U);
  ASSERT_EQ(resolved("capture_stop", {{"id", live["id"]}})["state"], "saved_local");
}

}  // namespace
}  // namespace lumivare::capture
