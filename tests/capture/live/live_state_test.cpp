/*
 * Checks the in-memory side of live transcripts: what the overlay adds to a record's JSON, when a
 * revision is used, which statuses may be evicted, and how sessions are chained, controlled and
 * cancelled. The LiveState tests build handles by hand and call the state functions directly,
 * while the LiveStart tests go through start_live_transcript with a runner that does nothing. Both
 * act on the fixture's `live` state and read the result back from the running slot, the status
 * count or a copy of a status. A handle has to own the status before its writes count, so the
 * tests set up that ownership first.
 */
#include "capture/live/live_fixture.hpp"
#include "capture/live/live_overlay.hpp"
#include "capture/live/live_start.hpp"
#include "core/app_state.hpp"

namespace lumivare::capture::testing {
namespace {

using json = nlohmann::json;
using LiveState = LiveFixture;

// liveRequested is copied from the manifest because the overlay depends on it: without it the
// reply gets no liveTranscript member at all, not even the default one.
json record_json(const CaptureManifest& of, std::string_view state = "recording") {
  return {{"id", of.id}, {"state", state}, {"liveRequested", of.liveRequested}};
}

TEST_F(LiveState, TheOverlayShowsTheDefaultOrTheStatusAndForcesThePhase) {
  CaptureManifest plain = new_record(new_id());
  json unchanged = record_json(plain);
  overlay_live_status(live, plain.owner, unchanged);
  EXPECT_FALSE(unchanged.contains("liveTranscript"));

  json shown = record_json(record);
  overlay_live_status(live, record.owner, shown);
  EXPECT_EQ(shown["liveTranscript"], json::parse(R"({"gap":false,"partial":"","reason":null,"revision":0,)"
                                                 R"("segmentCount":0,"segments":[],"state":"stopped"})"));

  auto handle = running_handle(record);
  auto status = owned_status(*handle);
  {
    // The guard lives in its own block because it must be gone before the overlay runs: a status
    // that is locked elsewhere is shown as the default.
    auto locked = *status->lock();
    locked->state = "listening";
    locked->revision = 9;
    for (int i = 1; i <= 4; ++i) {
      Segment segment{segment_id(i), "t" + std::to_string(i), 1, 2, static_cast<std::uint64_t>(i)};
      locked->preview.segment_ids.push_back(segment.id);
      locked->preview.latest[segment.id] = segment;
      locked->preview.segments.push_back(segment);
    }
  }
  json connecting = record_json(record);
  overlay_live_status(live, record.owner, connecting);
  EXPECT_EQ(connecting["liveTranscript"]["state"], "connecting");  // no snapshot yet
  EXPECT_EQ(connecting["liveTranscript"]["segmentCount"], 4);
  // segmentCount gives the total, but the list carries only the newest three, so of segments 1 to
  // 4 the reply leaves out 1 and starts at 2.
  ASSERT_EQ(connecting["liveTranscript"]["segments"].size(), 3U);
  EXPECT_EQ(connecting["liveTranscript"]["segments"][0]["id"], segment_id(2));
  {
    // The snapshot holds the status across its file work; the reply still
    // says "connecting", from the session's phase alone.
    auto loading = status->lock();
    json during_snapshot = record_json(record);
    overlay_live_status(live, record.owner, during_snapshot);
    EXPECT_EQ(during_snapshot["liveTranscript"]["state"], "connecting");
    // The stored revision is 9, so 0 shows that the overlay fell back to the default instead of
    // waiting. Waiting here would never end, as this same thread holds the lock.
    EXPECT_EQ(during_snapshot["liveTranscript"]["revision"], 0);
  }

  // With the snapshot ready the stored state shows through. The next two checks leave that state
  // at "listening" and change only what overrides it.
  handle->snapshot_ready = true;
  json listening = record_json(record);
  overlay_live_status(live, record.owner, listening);
  EXPECT_EQ(listening["liveTranscript"]["state"], "listening");
  handle->control.send(LiveControl::stop);
  json finalizing = record_json(record);
  overlay_live_status(live, record.owner, finalizing);
  EXPECT_EQ(finalizing["liveTranscript"]["state"], "finalizing");
  // The record's own state wins over the session's phase: the stop request is still pending, yet
  // the reply says "paused" and not "finalizing".
  json paused = record_json(record, "paused");
  overlay_live_status(live, record.owner, paused);
  EXPECT_EQ(paused["liveTranscript"]["state"], "paused");

  // Another owner sees the default; a held status lock shows it too.
  json other = record_json(record);
  overlay_live_status(live, owner_b(), other);
  EXPECT_EQ(other["liveTranscript"]["revision"], 0);
  auto held = status->lock();
  json busy = record_json(record);
  overlay_live_status(live, record.owner, busy);
  EXPECT_EQ(busy["liveTranscript"]["revision"], 0);
}

// A revision stands for a visible change of state, reason or gap, so repeating a call with equal
// values must leave the number where it was.
TEST_F(LiveState, SetLiveStatusUsesARevisionOnlyForAChange) {
  auto handle = running_handle(record);
  auto status = owned_status(*handle);
  set_live_status(live, *handle, "listening", std::nullopt, false);
  const auto first = status_copy(status).revision;
  set_live_status(live, *handle, "listening", std::nullopt, false);
  EXPECT_EQ(status_copy(status).revision, first);
  set_live_status(live, *handle, "listening", std::nullopt, true);
  const auto with_gap = status_copy(status).revision;
  EXPECT_GT(with_gap, first);
  set_live_status(live, *handle, "listening", std::nullopt, true);
  EXPECT_EQ(status_copy(status).revision, with_gap);
  set_live_status(live, *handle, "listening", "daily_limit", false);
  EXPECT_EQ(status_copy(status).reason, "daily_limit");
  EXPECT_TRUE(status_copy(status).gap);  // sticky

  // A session that has been taken over changes nothing.
  auto newer = running_handle(record);
  (*status->lock())->session_id = newer->session_uuid;
  // The status now carries the newer session's uuid, so the older handle no longer owns it. This
  // copy is the baseline for its refused write.
  const auto before = status_copy(status);
  // State and reason both differ from the stored ones, so a write that got through would show.
  set_live_status(live, *handle, "unavailable", "connection_lost", true);
  EXPECT_EQ(status_copy(status).state, before.state);
  EXPECT_EQ(status_copy(status).revision, before.revision);
}

TEST_F(LiveState, AFifthStatusEvictsAnIdleOneButNeverAnAliveOne) {
  std::vector<CaptureManifest> records;
  records.reserve(5);
  for (int i = 0; i < 5; ++i) records.push_back(new_record(new_id()));
  // A lookup creates the status if the record has none. Four lookups fill the four places, and the
  // fifth has to push out one whose session is not running.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(find_live_status(live, records[i].owner, records[i].id).has_value());
  ASSERT_TRUE(find_live_status(live, records[4].owner, records[4].id).has_value());
  EXPECT_EQ(status_count(live), 4U);
  EXPECT_EQ(find_live_status(live, owner_b(), records[4].id).error().code, "live_transcript_unavailable");

  // Four statuses of a chain of alive sessions leave no room.
  LiveTranscriptState busy;
  // Carries the newest link through the loop: each round swaps it into the new handle's
  // `previous`, then the new handle takes its place. At the end handle 3 leads to 2, 1 and 0.
  SharedLiveSession previous;
  for (int i = 0; i < 4; ++i) {
    auto handle = std::make_shared<LiveSessionHandle>();
    handle->capture_id = records[i].id;
    handle->owner = records[i].owner;
    handle->session_uuid = *uuid_v4();
    (*handle->previous.lock())->swap(previous);
    previous = handle;
    ASSERT_TRUE(find_live_status(busy, records[i].owner, records[i].id).has_value());
  }
  // Only the newest handle goes into the running slot. The other three count as alive because they
  // can be reached through the `previous` links.
  set_running_session(busy, previous);
  EXPECT_EQ(find_live_status(busy, records[4].owner, records[4].id).error().code, "live_transcript_unavailable");
  previous->finished.cancel();  // the newest has ended: its status may go
  EXPECT_TRUE(find_live_status(busy, records[4].owner, records[4].id).has_value());
}

TEST_F(LiveState, StoppingAHandleCancelsItsWholeChain) {
  auto oldest = std::make_shared<LiveSessionHandle>();
  auto middle = std::make_shared<LiveSessionHandle>();
  auto newest = std::make_shared<LiveSessionHandle>();
  (*middle->previous.lock()).get() = oldest;
  (*newest->previous.lock()).get() = middle;
  // None of the three was put in the running slot, so the cancellation can only travel along the
  // links from newest to oldest.
  stop_live_session_handle(*newest);
  EXPECT_TRUE(oldest->cancel.is_cancelled());
  EXPECT_TRUE(middle->cancel.is_cancelled());
  EXPECT_TRUE(newest->cancel.is_cancelled());
}

TEST_F(LiveState, ControlAndForgettingReachOnlyTheRunningSessionOfThatOwner) {
  auto handle = running_handle(record);
  (void)owned_status(*handle);
  send_live_control(live, owner_b(), record.id, LiveControl::stop);
  EXPECT_FALSE(handle->control_value().has_value());
  send_live_control(live, record.owner, record.id, LiveControl::pause);
  EXPECT_EQ(handle->control_value(), LiveControl::pause);

  forget_live_transcript(live, owner_b(), record.id);
  EXPECT_FALSE(handle->cancel.is_cancelled());
  // Forgetting cancels the session although it was already asked to pause, then empties the
  // running slot and drops the status.
  forget_live_transcript(live, record.owner, record.id);
  EXPECT_TRUE(handle->cancel.is_cancelled());
  EXPECT_FALSE(running_session(live));
  EXPECT_EQ(status_count(live), 0U);
}

}  // namespace
}  // namespace lumivare::capture::testing

namespace lumivare::capture::testing {
namespace {

// A runner whose sessions never end by themselves.
runtime::Task<void> idle_session(AppState&, std::shared_ptr<LiveTranscriptState>, SharedLiveSession,
                                 LiveAudioReceiver) {
  // No work is needed here, since the tests look at what the start does with the handles and not
  // at a session's own run.
  co_return;
}

class LiveStart : public LiveFixture {
 protected:
  // Returns what the running slot holds after the start, so after a failed start the result may be
  // an earlier session or empty.
  SharedLiveSession start(const CaptureManifest& of, LiveAudioReceiver audio) {
    const service::SessionIdentity identity{"sess-1", of.owner.accountId, of.owner.userId};
    EXPECT_TRUE(
        start_live_transcript(app_state, shared_live, &idle_session, of.id, of.owner, identity, std::move(audio)));
    return running_session(live);
  }

  // The sending half is dropped as soon as the start returns, which does not matter because
  // idle_session ignores its receiver.
  SharedLiveSession start(const CaptureManifest& of) { return start(of, new_live_audio_channel().second); }

  AppState app_state;
  // The fixture's own state, which outlives every start.
  std::shared_ptr<LiveTranscriptState> shared_live{&live, [](LiveTranscriptState*) {}};
};

TEST_F(LiveStart, ChainsBehindADrainingSessionAndStopsAChainOfFour) {
  std::vector<SharedLiveSession> started;
  for (int i = 0; i < 4; ++i) {
    started.push_back(start(record));
    started.back()->control.send(LiveControl::stop);  // each one drains
  }
  // A session asked to stop is left to finish, chained behind the new one.
  for (const auto& session : started) EXPECT_FALSE(session->cancel.is_cancelled());
  // The first star unwraps the result of locking, the second reads the pointer that the guard
  // protects.
  EXPECT_EQ(**started[1]->previous.lock(), started[0]);
  // Only the first start took the status at once.
  EXPECT_EQ(status_copy(*find_live_status(live, record.owner, record.id)).session_id, started[0]->session_uuid);

  // Four sessions are already waiting in the chain, so this start cancels them all, even though
  // each was asked to stop and would otherwise be left to drain.
  const SharedLiveSession fifth = start(record);
  for (const auto& session : started) EXPECT_TRUE(session->cancel.is_cancelled());
  // The link behind the fourth is cut as well, so the chain starts again short: the fifth leads to
  // the fourth, and the fourth to nothing.
  EXPECT_FALSE(**started[3]->previous.lock());
  EXPECT_EQ(**fifth->previous.lock(), started[3]);

  // Without a pause or stop request the running session is cancelled at once.
  const SharedLiveSession sixth = start(record);
  EXPECT_TRUE(fifth->cancel.is_cancelled());
  EXPECT_FALSE(sixth->cancel.is_cancelled());
}

TEST_F(LiveStart, AFailedStartClosesTheAudioChannel) {
  // The recording's status belongs to another owner.
  ASSERT_TRUE(find_live_status(live, owner_b(), record.id).has_value());
  // The sender is kept this time, because its next offer is how the test learns what became of the
  // receiver.
  auto [sender, receiver] = new_live_audio_channel();
  const service::SessionIdentity identity{"sess-1", record.owner.accountId, record.owner.userId};
  auto failed = start_live_transcript(app_state, shared_live, &idle_session, record.id, record.owner, identity,
                                      std::move(receiver));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "live_transcript_unavailable");
  EXPECT_EQ(sender.offer(LiveAudioChunk{{1, 2, 3}, 0}), LiveOffer::closed);
}

}  // namespace
}  // namespace lumivare::capture::testing
