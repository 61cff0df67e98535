// Live sessions over the fake service: reconnecting at a segment limit,
// pauses and stops, control requests, signing out, a service that never
// listens, and the pages of a stored transcript.

#include <memory>
#include <utility>

#include "capture/live/live_session_fixture.hpp"
#include "support/text_match.hpp"

namespace lumivare::capture::testing {
namespace {

using lumivare::testing::search_groups;
using namespace std::chrono_literals;

// Follows one recording over two connections. The service ends the first with reconnect set, and
// the session must open a second without being asked by the recorder.
TEST_F(LiveSessionTest, ASegmentLimitReconnectsAtTheNewestAudio) {
  const std::string id = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  listen();
  // Some audio has to be sent first, otherwise the second connection could rightly ask for offset
  // 0 and the check below would prove nothing.
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 2) >= 2; }));
  socket->send_text(R"({"type":"ended","reason":"segment_limit","reconnect":true})");
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 2; }));
  const std::string second = socket->heads().at(1);
  // The space after the digits is the one before "HTTP/1.1", so the match holds the complete
  // number at the end of the target. Two results are expected: the whole match and the captured
  // number.
  const std::vector<std::string> found = search_groups(second, "offsetMs=([0-9]+) ");
  ASSERT_EQ(found.size(), 2U) << second;
  EXPECT_GT(std::stoull(found[1]), 0U);
  // A transcript before the new connection's status is a violation.
  socket->send_text(json{{"type", "transcript"}, {"segmentId", kStream + ":1"}, {"text", "x"}, {"final", true}}.dump());
  EXPECT_TRUE(wait_for_status(id, "unavailable", "unavailable"));
  (void)resolved("capture_stop", {{"id", id}});
}

// Runs two recordings in turn, one whose pause is answered by the service and one whose stop is
// not, to show that the final state follows the request while the reason tells whether the service
// confirmed it.
TEST_F(LiveSessionTest, APauseEndsWithPausedAndAnUnansweredStopWithConnectionLost) {
  const std::string paused = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  listen();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 2) >= 1; }));
  // The reply already says "paused" although the service has not yet been told; its answer is sent
  // further down.
  EXPECT_EQ(resolved("capture_pause", {{"id", paused}})["liveTranscript"]["state"], "paused");
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 1) >= 1; }));
  // The pause being the last frame shows that no audio followed it.
  EXPECT_EQ(socket->frames().back().payload, R"({"type":"pause"})");
  socket->send_text(R"({"type":"ended","reason":"paused","reconnect":false})");
  // The service's reason "paused" is dropped as a normal end, so the status carries a null reason.
  ASSERT_TRUE(wait_for_status(paused, "paused", nullptr));
  EXPECT_EQ(transcript(paused)["state"], "paused");
  (void)resolved("capture_stop", {{"id", paused}});

  // No "ended" within the wait after the control message.
  const std::string stopped = start_live();
  // The fake counts connections over the whole test, so the second recording's connection is
  // number two.
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 2; }));
  listen();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 2) >= 2; }));
  (void)resolved("capture_stop", {{"id", stopped}});
  // The fixture sets the wait for "ended" to one second. When it runs out the state is still
  // "stopped", since the user asked for that, but the reason records that the end of the
  // transcript was not confirmed.
  ASSERT_TRUE(wait_for_status(stopped, "stopped", "connection_lost"));
  // The recording is no longer active here, so its status is looked up in the list of captures.
  EXPECT_EQ(resolved("capture_status")["captures"][0]["liveTranscript"]["gap"], true);
}

// Sends the pause straight to the live session and leaves the recorder running, so audio keeps
// coming and the one-second drain limit set by the fixture has to expire.
TEST_F(LiveSessionTest, AControlRequestWhoseAudioDoesNotDrainIsSentAnywayWithAGap) {
  const std::string id = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  listen();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 2) >= 1; }));
  // A pause request while the writer keeps writing: its audio never ends.
  send_live_control(*live, session_owner(), id, LiveControl::pause);
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 1) >= 1; }));
  // The status that marks the gap follows the send of the control message,
  // so the service may hold the message before the status shows it.
  json live;
  // From here on "live" is the local JSON value, which hides the fixture's live state of the same
  // name.
  EXPECT_TRUE(wait_until([&] {
    live = resolved("capture_status")["active"]["liveTranscript"];
    return live["gap"] == true;
  })) << live.dump();
  // The session has sent its request and is waiting for the service's "ended", so it is not final
  // yet.
  EXPECT_EQ(live["state"], "finalizing");
  // Lost audio is reported by the gap flag alone and gives no reason.
  EXPECT_EQ(transcript(id)["reason"], nullptr);
  // This has to arrive within the one-second wait for "ended"; otherwise the session would finish
  // with "connection_lost".
  socket->send_text(R"({"type":"ended","reason":"paused","reconnect":false})");
  ASSERT_TRUE(wait_for_status(id, "paused", nullptr));
  (void)resolved("capture_stop", {{"id", id}});
}

TEST_F(LiveSessionTest, SigningOutEndsTheRunningSessionWithAClose) {
  const std::string id = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  listen();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 2) >= 1; }));
  // The fixture's constructor tied the live state to the session's end, which is how this
  // cancellation reaches the live task.
  state->session_end.cancel_work();
  EXPECT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 8) >= 1; }));
  // The counter drops only after the session task has returned, so the check that no session is
  // running comes after it and cannot race with the task.
  EXPECT_TRUE(wait_until([this] { return tasks->load() == 0; }));
  EXPECT_FALSE(running_session(*live));
  EXPECT_EQ(transcript(id)["state"], "listening");  // a cancelled session writes no status
  (void)resolved("capture_stop", {{"id", id}});
}

TEST_F(LiveSessionTest, AServiceThatNeverListensCostsTheLiveAudioButNotTheRecording) {
  // Both limits are raised from the fixture's 3 s so that neither fires before the 5 s audio
  // channel has filled; with the shorter ones the session would end for another reason. They must
  // be set before the start.
  settings->listening_limit = 20s;
  settings->silence_limit = 20s;
  const std::string id = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  // Audio waits for "listening": the channel's 5 s fill, the tap detaches.
  EXPECT_TRUE(wait_for_status(id, "unavailable", "slow_connection"));
  // No "listening" was ever sent, so not a single audio frame may have reached the service.
  EXPECT_EQ(count(*socket, 2), 0U);
  EXPECT_EQ(resolved("capture_status")["active"]["liveTranscript"]["gap"], true);
  const json saved = resolved("capture_stop", {{"id", id}});
  ASSERT_EQ(saved["state"], "saved_local");
  const CaptureManifest record = stored(id);
  // The recording must cover at least the time the channel took to fill, which shows that the
  // blocked live side did not hold up the writer.
  EXPECT_GE(record.durationMs, 5000U);
  // Takes off the 44-byte WAV header and divides by two bytes per 16-bit mono sample. For example,
  // 160044 bytes give 80000 frames, which at 16000 Hz are 5000 ms.
  const std::uint64_t frames = (std::filesystem::file_size(captures() / id / "audio.wav") - 44) / 2;
  EXPECT_EQ(record.durationMs, frames * 1000 / record.sampleRate);
}

TEST_F(LiveSessionTest, PagesOfAStoredTranscriptFollowTheCursor) {
  CaptureManifest record = new_record(new_id(), session_owner());
  record.state = "saved_local";
  record.liveRequested = true;
  record.sampleRate = 16000;
  add_record(record);
  std::string lines;
  for (int sequence = 1; sequence <= 250; ++sequence) {
    // Two sequence numbers in a row share one segment id: 1 and 2 give ":1", 3 and 4 give ":2", up
    // to 249 and 250 with ":125".
    lines += segment_to_ndjson_line({kStream + ":" + std::to_string((sequence + 1) / 2), "t", std::nullopt,
                                     std::nullopt, static_cast<std::uint64_t>(sequence)}) +
             "\n";
  }
  write_file(captures() / record.id / "live-transcript.ndjson", lines);
  struct Case {
    std::optional<std::uint64_t> after;
    std::uint64_t first, last, cursor;
    bool more;
  };
  // A page holds at most 100 entries, and the cursor is the last sequence listed. With nothing
  // left to list it stays at the newest stored sequence, so asking after 900 gives 250 and not
  // 900. A first of 0 marks an empty page.
  const Case cases[] = {
      {std::nullopt, 1, 100, 100, true}, {200, 201, 250, 250, false}, {250, 0, 0, 250, false}, {900, 0, 0, 250, false}};
  for (const Case& c : cases) {
    json arguments = {{"id", record.id}};
    if (c.after) arguments["afterSequence"] = *c.after;
    const json page = resolved("capture_transcript", arguments);
    EXPECT_EQ(page["cursor"], c.cursor);
    EXPECT_EQ(page["hasMore"], c.more);
    EXPECT_EQ(page["state"], "stopped");
    EXPECT_NE(page["revision"], 0);
    if (c.first == 0) {
      EXPECT_TRUE(page["segments"].empty());
    } else {
      EXPECT_EQ(page["segments"].front()["sequence"], c.first);
      EXPECT_EQ(page["segments"].back()["sequence"], c.last);
    }
  }
  // A revised segment is listed once per version.
  const json first = resolved("capture_transcript", {{"id", record.id}});
  EXPECT_EQ(first["segments"][0]["id"], first["segments"][1]["id"]);

  // A recording that never asked for a live transcript still gets a complete, empty reply. Its
  // cursor is 0 even though 5 was asked for, and the read must not create a transcript file.
  CaptureManifest plain = new_record(new_id(), session_owner());
  plain.state = "saved_local";
  add_record(plain);
  EXPECT_EQ(resolved("capture_transcript", {{"id", plain.id}, {"afterSequence", 5}}),
            json::parse(R"({"captureId":")" + plain.id +
                        R"(","cursor":0,"hasMore":false,"partial":"",)"
                        R"("revision":0,"segments":[],"state":"stopped"})"));
  EXPECT_FALSE(std::filesystem::exists(captures() / plain.id / "live-transcript.ndjson"));
  EXPECT_EQ(rejected("capture_transcript", {{"id", new_id()}}), "capture_not_found");
}

TEST_F(LiveSessionTest, WithoutAStoreTheTranscriptFailsBeforeTheSessionIsRead) {
  // Both the session and the store are taken away, so the error shows which is checked first. The
  // store is kept aside and put back at the end, and the account lock must be free again after the
  // failure.
  change_slot([](service::SessionSlot& slot) { slot.session.reset(); });
  std::shared_ptr<CaptureStore> store = std::exchange(state->captures, nullptr);
  EXPECT_EQ(rejected("capture_transcript", {{"id", new_id()}}), "native_state_unavailable");
  EXPECT_FALSE(state->account_lock.is_held());
  state->captures = std::move(store);
}

}  // namespace
}  // namespace lumivare::capture::testing
