// capture_status answers with summary texts kept from one poll to the
// next: after every kind of change the reply's bytes must be those of the
// summaries written afresh.

#include <gtest/gtest.h>

#include <future>

#include "base/json_writer.hpp"
#include "capture/store/capture_listing.hpp"
#include "capture/store/capture_states.hpp"
#include "commands_fixture.hpp"

namespace lumivare::capture::testing {
namespace {

using json = nlohmann::json;

// Keeps the reply's text as it would reach the page.
class TextAnswer : public shell::ReplyChannel {
 public:
  explicit TextAnswer(std::promise<std::string> promise) : promise_(std::move(promise)) {}
  void resolve(json value) override { promise_.set_value(to_json_text(value)); }
  void resolve_text(std::string text) override { promise_.set_value(std::move(text)); }
  void reject(json value) override { promise_.set_value("rejected: " + value.dump()); }

 private:
  std::promise<std::string> promise_;
};

class CaptureStatusTextTest : public CaptureCommandsTest {
 protected:
  std::string status_text() {
    std::promise<std::string> promise;
    auto answer = promise.get_future();
    shell::Invocation invocation{"capture_status", json::object(), std::make_unique<TextAnswer>(std::move(promise))};
    EXPECT_TRUE(dispatch_command(registry, app.program_slot(), &app, invocation));
    return answer.get();
  }

  // The reply written from the records as they are now, nothing kept.
  std::string fresh_text() {
    auto listed = list_capture_summaries(*state->captures, session_owner());
    EXPECT_TRUE(listed);
    const auto newest = [&](auto matches) -> json {
      for (const json& summary : *listed) {
        if (matches(summary["state"].get<std::string>())) return summary;
      }
      return nullptr;
    };
    json active = newest([](const std::string& word) { return is_open_state(word); });
    if (active.is_null()) active = newest([](const std::string& word) { return word == "interrupted"; });
    return to_json_text(json{{"active", active}, {"captures", *listed}});
  }

  // A record saved through the store, as the commands save them.
  CaptureManifest saved(CaptureManifest record) {
    (void)add_record(record);
    auto kept = save_capture(*state->captures, std::move(record));
    EXPECT_TRUE(kept);
    return *kept;
  }

  void expect_fresh(const char* step) {
    SCOPED_TRACE(step);
    const std::string text = status_text();
    EXPECT_EQ(text, fresh_text());
    // A second poll with nothing changed answers the same bytes.
    EXPECT_EQ(status_text(), text);
  }
};

TEST_F(CaptureStatusTextTest, KeptSummariesAnswerTheBytesOfFreshOnesAfterEveryChange) {
  CaptureManifest paused = new_record(new_id(), session_owner());
  paused.state = "paused";
  paused.title = "Stand-up \"daily\" \xE2\x80\x94 notes";
  paused.createdAt = "2026-01-01T00:00:00.000Z";
  paused.markers.push_back(CaptureMarker{new_id(), 1500, "first", "2026-01-01T00:00:01.000Z", false});
  CaptureManifest interrupted = new_record(new_id(), session_owner());
  interrupted.state = "interrupted";
  interrupted.error = "Recording stopped unexpectedly.";
  interrupted.createdAt = "2026-02-01T00:00:00.000Z";
  CaptureManifest ready = new_record(new_id(), session_owner());
  ready.state = "saved_local";
  ready.liveRequested = true;
  ready.mediaSha256 = std::string(64, 'a');
  ready.sizeBytes = 64'044;
  ready.compression.state = CompressionState::ready;
  ready.asset =
      CaptureAsset{AssetFormat::ogg_opus, "audio.opus", "audio/ogg", 9'000, std::string(64, 'b'), 48'000, 1, 2'000};
  ready.createdAt = "2026-01-15T00:00:00.000Z";
  CaptureManifest foreign = new_record(new_id(), owner_b());
  foreign.state = "saved_local";
  paused = saved(paused);
  interrupted = saved(interrupted);
  ready = saved(ready);
  (void)saved(foreign);
  expect_fresh("first poll");

  ASSERT_TRUE(resolved("capture_marker", {{"id", paused.id}, {"label", "second"}}).is_object());
  expect_fresh("marker added");

  ASSERT_TRUE(resolved("capture_update", {{"id", ready.id}, {"title", "Renamed"}, {"projectId", ""}}).is_object());
  expect_fresh("title updated");

  CaptureManifest settled = stored(interrupted.id);
  settled.state = "saved_local";
  settled.error.reset();
  ASSERT_TRUE(save_capture(*state->captures, settled));
  expect_fresh("state changed: no recording is active now");

  {
    // A record put into the map without the store's mutation path is not
    // taken for the one kept.
    CaptureManifest changed = stored(paused.id);
    changed.title = "Changed behind the store";
    auto records = testing::records_of(*state->captures).lock();
    (**records)[changed.id] = changed;
  }
  expect_fresh("record replaced directly");

  {
    auto records = testing::records_of(*state->captures).lock();
    (**records).erase(ready.id);
  }
  std::filesystem::remove_all(captures() / ready.id);
  const std::string after_removal = status_text();
  EXPECT_EQ(after_removal, fresh_text());
  EXPECT_EQ(after_removal.find(ready.id), std::string::npos);
}

}  // namespace
}  // namespace lumivare::capture::testing
