// The upload's waits on a clock of the test's own, which records each wait
// and ends it at once: the real back-off of a part's retries and of the
// follow-up's failed job polls, and markers sent in batches cycle by cycle.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "base/atomic_file.hpp"
#include "capture/upload/processing_follow.hpp"
#include "runtime/time.hpp"
#include "upload_fixture.hpp"

namespace lumivare::capture::testing {
namespace {

using json = nlohmann::json;
using lumivare::testing::FakeResponse;
using Micros = std::chrono::microseconds;

struct RecordedWaits {
  std::mutex mutex;
  std::vector<Micros> waits;
};

runtime::Task<void> record_wait(std::shared_ptr<RecordedWaits> recorded, Micros wait) {
  {
    std::lock_guard lock(recorded->mutex);
    recorded->waits.push_back(wait);
  }
  // A moment of real time, so that a loop on this clock never spins.
  auto moment = runtime::sleep_for(std::chrono::milliseconds(1));
  co_await std::move(moment);
}

class UploadWaitsTest : public UploadTest {
 protected:
  UploadWaitsTest() {
    // The program's own waits.
    set_upload_timings_for_testing({});
    set_upload_clock_for_testing([recorded = recorded](Micros wait) { return record_wait(recorded, wait); });
  }
  ~UploadWaitsTest() override {
    // The fixture's own end cancels the tasks and waits for them first.
    if (auto tokens = state->capture_upload_tokens.lock()) {
      for (auto& [id, token] : **tokens) token.cancel();
    }
    (void)wait_until([this] { return tasks_running() == 0; }, std::chrono::seconds(20));
    set_upload_clock_for_testing({});
  }

  std::vector<Micros> waits() {
    std::lock_guard lock(recorded->mutex);
    return recorded->waits;
  }

  std::shared_ptr<RecordedWaits> recorded = std::make_shared<RecordedWaits>();
};

constexpr Micros seconds(double value) { return Micros(static_cast<std::int64_t>(value * 1'000'000)); }

TEST_F(UploadWaitsTest, APartRetriesAfterOneTwoAndFourSeconds) {
  const CaptureManifest record = saved_recording(1000);
  const auto expected = uploads.expect_recording(record.id);
  std::vector<FakeResponse> unavailable(3, FakeResponse::json(503, {{"error", "service_unavailable"}}));
  uploads.script_parts(expected, unavailable);
  upload(record);
  ASSERT_TRUE(wait_for_state(record.id, "ready"));
  EXPECT_EQ(uploads.parts(expected).size(), 4U);
  // Then the follow-up's one wait after the job reply (the window is not shown).
  EXPECT_EQ(waits(), (std::vector<Micros>{seconds(1), seconds(2), seconds(4), seconds(30)}));
}

TEST_F(UploadWaitsTest, FailedJobPollsBackOffByHalfAgainUpToThirtySeconds) {
  lumivare::testing::UploadService::Recording expected;
  const CaptureManifest record = uploaded("processing", expected);
  const json unavailable = {{"httpStatus", 503}};
  std::vector<json> replies(7, unavailable);
  replies.push_back({{"status", "transcribing"}});
  replies.push_back(unavailable);
  replies.push_back({{"status", "completed"}, {"coreStatus", "ready"}});
  uploads.script_job(expected, replies);
  ASSERT_TRUE(begin(record));
  ASSERT_TRUE(wait_for_state(record.id, "ready"));
  EXPECT_EQ(uploads.job_polls(), 10U);
  EXPECT_EQ(waits(), (std::vector<Micros>{seconds(4.5), seconds(6.75), seconds(10.125), seconds(15.1875),
                                          seconds(22.78125), seconds(30), seconds(30),
                                          // a reply, with the window hidden
                                          seconds(30),
                                          // the next failure goes on from there
                                          seconds(30),
                                          // ready: one more cycle, which ends
                                          seconds(30)}));
}

TEST_F(UploadWaitsTest, FailedMarkerSyncsOfAReadyRecordingBackOffAndNoteOnce) {
  lumivare::testing::UploadService::Recording expected;
  const CaptureManifest record = uploaded("ready", expected, {{"m0", 1000, "Intro", "2026-01-01T00:00:00Z", false}});
  uploads.script_markers(expected,
                         std::vector<FakeResponse>(7, FakeResponse::json(503, {{"error", "service_unavailable"}})));
  auto writes = std::make_shared<std::atomic<std::size_t>>(0);
  set_atomic_write_seams_for_testing({.fail_before_rename =
                                          [writes] {
                                            writes->fetch_add(1);
                                            return false;
                                          },
                                      .fail_directory_sync = {}});
  ASSERT_TRUE(begin(record));
  const bool ended = wait_until([&] { return tasks_running() == 0; }, std::chrono::seconds(20));
  set_atomic_write_seams_for_testing({});
  ASSERT_TRUE(ended);

  EXPECT_EQ(uploads.marker_puts().size(), 8U);
  EXPECT_EQ(uploads.job_polls(), 0U);
  EXPECT_EQ(waits(), (std::vector<Micros>{seconds(4.5), seconds(6.75), seconds(10.125), seconds(15.1875),
                                          seconds(22.78125), seconds(30), seconds(30)}));
  // The notice once, then the synced marker.
  EXPECT_EQ(writes->load(), 2U);
  const CaptureManifest done = stored(record.id);
  EXPECT_EQ(done.state, "ready");
  EXPECT_TRUE(done.markers.at(0).synced);
  EXPECT_FALSE(done.error);
}

TEST_F(UploadWaitsTest, MarkersThatDoNotFitOneBodyGoInTheNextCycle) {
  // Two of these fit in one body of at most 65,536 bytes, three do not.
  const std::string label(30'000, 'l');
  std::vector<CaptureMarker> markers;
  markers.reserve(3);
  for (int i = 0; i < 3; ++i) {
    markers.push_back({"m" + std::to_string(i), 1000U * static_cast<std::uint64_t>(i), label,
                       "2026-01-01T00:00:0" + std::to_string(i) + "Z", false});
  }
  lumivare::testing::UploadService::Recording expected;
  const CaptureManifest record = uploaded("processing", expected, markers);
  uploads.script_job(expected, {{{"status", "transcribing"}}, {{"status", "completed"}, {"coreStatus", "ready"}}});
  ASSERT_TRUE(begin(record));
  ASSERT_TRUE(wait_for_state(record.id, "ready"));

  const auto puts = uploads.marker_puts();
  ASSERT_EQ(puts.size(), 2U);
  const auto ids = [](const json& body) {
    std::vector<std::string> out;
    for (const json& marker : body["markers"]) out.push_back(marker["id"]);
    return out;
  };
  EXPECT_EQ(ids(puts[0]), (std::vector<std::string>{"m0", "m1"}));
  EXPECT_LE(puts[0].dump().size(), kMaxMarkersBodyBytes);
  EXPECT_EQ(ids(puts[1]), (std::vector<std::string>{"m2"}));
  // One cycle per batch, each after the job reply's wait; the last cycle
  // finds the recording ready and everything synced.
  EXPECT_EQ(waits(), (std::vector<Micros>{seconds(30), seconds(30)}));
  const CaptureManifest done = stored(record.id);
  EXPECT_TRUE(std::all_of(done.markers.begin(), done.markers.end(), [](const auto& m) { return m.synced; }));
  EXPECT_FALSE(done.error);
}

}  // namespace
}  // namespace lumivare::capture::testing
