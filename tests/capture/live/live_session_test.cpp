// Live recordings end to end: the recording commands with the fake audio
// layer, the real session task and WebSocket client over verified TLS, and
// the fake service's hand-framed WebSocket route on loopback.

#include <thread>

#include "capture/commands/commands_fixture.hpp"
#include "capture/live/live_port.hpp"
#include "capture/live/live_protocol.hpp"
#include "capture/live/live_session_task.hpp"
#include "capture/live/live_setup.hpp"
#include "capture/live/transcript_paging.hpp"
#include "capture/live/transcript_segment.hpp"
#include "capture/live/websocket/websocket_connection.hpp"
#include "service/http_client.hpp"
#include "support/fake_websocket.hpp"
#include "support/text_match.hpp"

namespace lumivare::capture::testing {
namespace {

using json = nlohmann::json;
using lumivare::testing::FakeUpgradeAnswer;
using lumivare::testing::FakeWebSocket;
using lumivare::testing::matches_fully;
using lumivare::testing::search_groups;
using lumivare::testing::WebSocketFrame;
using namespace std::chrono_literals;

const std::string kStream = "6f9619ff-8b86-4011-b42d-00c04fc964ff";

runtime::Task<void> counted(std::shared_ptr<std::atomic<int>> running, runtime::Task<void> task) {
  co_await std::move(task);
  running->fetch_sub(1);
}

class LiveSessionTest : public CaptureCommandsTest {
 protected:
  LiveSessionTest() {
    state->live_transcripts = install_live_transcripts(nullptr, *work);
    service.on_websocket(std::string(kLiveTranscriptPath), socket);
    change_slot([](service::SessionSlot& slot) { slot.session->accessTokenExpiresAt = "2099-01-01T00:00:00.000Z"; });
    settings->first_chunk_wait = 5s;
    settings->connect_limit = 5s;
    settings->tick = 20ms;
    settings->listening_limit = 3s;
    settings->silence_limit = 3s;
    settings->drain_limit = 1s;
    settings->ended_wait = 1s;
    settings->close_limit = 200ms;
    lumivare::capture::WebSocketSettings client;
    client.trusted_ca_file = service.ca_file();
    client.connect_limit = 5s;
    settings->connector = websocket_connector(client);
    register_with_live();
    retry_while_session_busy = true;
  }

  ~LiveSessionTest() override {
    stop_running_live_session(*state->live_transcripts);
    wait_until([this] { return tasks->load() == 0; }, std::chrono::seconds(10));
  }

  void register_with_live() {
    CaptureCommandOptions options = test_options();
    LiveSessionRunner inner = live_session_runner(settings);
    auto running = tasks;
    options.seams.live = make_live_transcript_port(
        [inner, running](AppState& app_state, SharedLiveSession handle, LiveAudioReceiver audio) {
          running->fetch_add(1);
          return counted(running, inner(app_state, std::move(handle), std::move(audio)));
        });
    auto built = std::make_shared<CommandRegistry>();
    register_capture_commands(*built, std::move(options));
    register_transcript_command(*built);
    registry = built;
  }

  // A live start (asked again while an ended session still holds the
  // session briefly, as every command here is).
  std::string start_live() {
    const json request = {{"liveTranscript", true}, {"authorizationConfirmed", true}};
    CallAnswer answer = call("capture_start", {{"request", request}});
    const json& started = answer.value;
    EXPECT_TRUE(answer.resolved) << started.dump();
    if (!answer.resolved || !started.contains("id")) return {};
    EXPECT_EQ(started["state"], "recording") << started.dump();
    EXPECT_EQ(started["liveTranscript"]["state"], "connecting") << started.dump();
    return started["id"].get<std::string>();
  }

  json transcript(const std::string& id, std::uint64_t after = 0) {
    return resolved("capture_transcript", {{"id", id}, {"afterSequence", after}});
  }

  // Waits until the transcript reply's state and reason are these.
  bool wait_for_status(const std::string& id, std::string_view word, const json& reason) {
    return wait_until([&] {
      const json page = transcript(id);
      return page["state"] == word && page["reason"] == reason;
    }, std::chrono::seconds(20));
  }

  void listen(std::uint64_t offset = 0) {
    socket->send_text(json{{"type", "status"}, {"state", "listening"}, {"streamId", kStream}, {"offsetMs", offset}}.dump());
  }

  static std::size_t count(const FakeWebSocket& ws, std::uint8_t opcode) {
    std::size_t n = 0;
    for (const WebSocketFrame& frame : ws.frames()) n += frame.opcode == opcode ? 1 : 0;
    return n;
  }

  std::shared_ptr<FakeWebSocket> socket = std::make_shared<FakeWebSocket>();
  std::shared_ptr<LiveSessionSettings> settings = std::make_shared<LiveSessionSettings>();
  std::shared_ptr<std::atomic<int>> tasks = std::make_shared<std::atomic<int>>(0);
};

TEST_F(LiveSessionTest, ARecordingStreamsStoresItsTranscriptAndStopsCleanly) {
  const std::string id = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  const std::string head = socket->heads().at(0);
  const std::uint32_t rate = stored(id).sampleRate;
  const std::string exact("GET /api/transcripts/live\\?captureId=" + id + "&sampleRate=" + std::to_string(rate) +
                          "&offsetMs=0 HTTP/1\\.1\r\n"
                          "Host: 127\\.0\\.0\\.1:" + std::to_string(service.port()) + "\r\n"
                          "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: [A-Za-z0-9+/]{22}==\r\nAuthorization: Bearer access-1\r\n"
                          "User-Agent: LumivareDesktop/1\\.0\\.0 \\(linux\\)\r\n\r\n");
  EXPECT_TRUE(matches_fully(head, exact)) << head;
  EXPECT_EQ(socket->server_names().at(0), "");  // no SNI for an IP literal

  // No audio before "listening"; then paced 200 ms frames.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count(*socket, 2), 0U);
  listen();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 2) >= 3; }));
  for (const WebSocketFrame& frame : socket->frames()) {
    if (frame.opcode != 2) continue;
    EXPECT_TRUE(frame.masked);
    EXPECT_LE(frame.payload.size(), rate / 5 * 2);
    EXPECT_GE(frame.payload.size(), rate / 20 * 2);
  }
  EXPECT_EQ(resolved("capture_status")["active"]["liveTranscript"]["state"], "listening");

  socket->send_text(json{{"type", "transcript"}, {"segmentId", kStream + ":1"}, {"text", "hello"}, {"final", false}}.dump());
  socket->send_text(json{{"type", "transcript"}, {"segmentId", kStream + ":1"}, {"text", "hello world"}, {"final", true},
                         {"startMs", 0}, {"endMs", 900}}.dump());
  ASSERT_TRUE(wait_until([&] { return transcript(id)["segments"].size() == 1; }));
  const json page = transcript(id);
  EXPECT_EQ(page["segments"][0], json::parse(R"({"endMs":900,"id":")" + kStream + R"(:1","sequence":1,)"
                                             R"("startMs":0,"text":"hello world"})"));
  EXPECT_EQ(page["partial"], "");

  const json stopped = resolved("capture_stop", {{"id", id}});
  EXPECT_EQ(stopped["liveTranscript"]["state"], "finalizing") << stopped.dump();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 1) >= 1; }));
  for (const WebSocketFrame& frame : socket->frames()) {
    if (frame.opcode == 1) {
      EXPECT_EQ(frame.payload, R"({"type":"stop"})");
    }
  }
  socket->send_text(R"({"type":"ended","reason":"stopped","reconnect":false})");
  ASSERT_TRUE(wait_for_status(id, "stopped", nullptr));
  EXPECT_FALSE(transcript(id)["revision"] == 0);
  EXPECT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 8) >= 1 && ws.ended() == 1; }));
  const std::string file = read_file(captures() / id / "live-transcript.ndjson");
  EXPECT_EQ(file, R"({"id":")" + kStream + R"(:1","text":"hello world","startMs":0,"endMs":900,"sequence":1})" "\n");
}

TEST_F(LiveSessionTest, RefusedOrBrokenUpgradesEndTheLiveTranscriptOnly) {
  struct Case {
    std::string name;
    FakeUpgradeAnswer answer;
    std::string state;
    std::string reason;
  };
  const Case cases[] = {
      {"daily limit", {429, R"({"error":"live_daily_limit"})", false, std::nullopt}, "limited", "daily_limit"},
      {"other 429", {429, R"({"error":"busy"})", false, std::nullopt}, "unavailable", "unavailable"},
      {"401", {401, "{}", false, std::nullopt}, "unavailable", "session_expired"},
      {"subprotocol", {101, "", false, "chat"}, "unavailable", "unavailable"},
      {"wrong accept", {101, "", true, std::nullopt}, "unavailable", "unavailable"},
  };
  for (const Case& c : cases) {
    socket->answer_upgrades_with(c.answer);
    const std::string id = start_live();
    EXPECT_TRUE(wait_for_status(id, c.state, c.reason)) << c.name << ": " << transcript(id).dump();
    EXPECT_EQ(resolved("capture_status")["active"]["state"], "recording") << c.name;
    EXPECT_EQ(resolved("capture_stop", {{"id", id}})["state"], "saved_local") << c.name;
  }
}

TEST_F(LiveSessionTest, TheServiceHostIsVerifiedAndNamedBySni) {
  // 127.1 reaches the fake service, but its certificate (of the trusted CA)
  // names 127.0.0.1 and localhost only: no upgrade request is sent.
  state->config.apiBaseUrl = "https://127.1:" + std::to_string(service.port());
  install(session_of());
  change_slot([](service::SessionSlot& slot) { slot.session->accessTokenExpiresAt = "2099-01-01T00:00:00.000Z"; });
  const std::string refused = start_live();
  EXPECT_TRUE(wait_for_status(refused, "unavailable", "unavailable"));
  EXPECT_EQ(socket->connections(), 0U);
  (void)resolved("capture_stop", {{"id", refused}});

  state->config.apiBaseUrl = "https://localhost:" + std::to_string(service.port());
  const std::string named = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  EXPECT_EQ(socket->server_names().at(0), "localhost");
  (void)resolved("capture_stop", {{"id", named}});
}

TEST_F(LiveSessionTest, ALostConnectionEndsWithConnectionLostAndAGap) {
  struct Case {
    std::string name;
    std::function<void(FakeWebSocket&)> after_listening;
    // A socket that breaks under a send in progress (dropped, or closed by
    // the client's own read on an over-size frame) is seen by the send
    // first, as a slow connection.
    std::string or_reason = "connection_lost";
  };
  const Case cases[] = {
      {"close", [](FakeWebSocket& ws) { ws.send_close(); }},
      {"drop", [](FakeWebSocket& ws) { ws.drop(); }, "slow_connection"},
      {"over-size frame", [](FakeWebSocket& ws) { ws.send_text(std::string(65537, 'a')); }, "slow_connection"},
      {"silence", [](FakeWebSocket&) {}},
  };
  for (const Case& c : cases) {
    const std::size_t before = socket->connections();
    const std::string id = start_live();
    ASSERT_TRUE(socket->wait_until([&](const FakeWebSocket& ws) { return ws.connections() == before + 1; }));
    listen();
    ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 2) >= 1; }));
    c.after_listening(*socket);
    EXPECT_TRUE(wait_until([&] {
      const json page = transcript(id);
      return page["state"] == "unavailable" && (page["reason"] == "connection_lost" || page["reason"] == c.or_reason);
    }, std::chrono::seconds(20))) << c.name << ": " << transcript(id).dump();
    const json status = resolved("capture_status")["active"]["liveTranscript"];
    EXPECT_EQ(status["gap"], true) << c.name;
    EXPECT_EQ(resolved("capture_stop", {{"id", id}})["state"], "saved_local") << c.name;
  }
}

TEST_F(LiveSessionTest, ProtocolViolationsEndWithUnavailable) {
  const std::string violations[] = {
      json{{"type", "status"}, {"state", "listening"}, {"streamId", kStream}, {"offsetMs", 200}}.dump(),
      json{{"type", "status"}, {"state", "Listening"}, {"streamId", kStream}, {"offsetMs", 0}}.dump(),
      json{{"type", "transcript"}, {"segmentId", kStream + ":1"}, {"text", "early"}, {"final", true}}.dump(),
      R"({"type":"ended","reason":"stopped"})",
      "[\"pong\"]",
  };
  for (const std::string& message : violations) {
    const std::size_t before = socket->connections();
    const std::string id = start_live();
    ASSERT_TRUE(socket->wait_until([&](const FakeWebSocket& ws) { return ws.connections() == before + 1; }));
    socket->send_text(message);
    EXPECT_TRUE(wait_for_status(id, "unavailable", "unavailable")) << message;
    EXPECT_EQ(resolved("capture_stop", {{"id", id}})["state"], "saved_local") << message;
  }
}

TEST_F(LiveSessionTest, ASegmentLimitReconnectsAtTheNewestAudio) {
  const std::string id = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  listen();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 2) >= 2; }));
  socket->send_text(R"({"type":"ended","reason":"segment_limit","reconnect":true})");
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 2; }));
  const std::string second = socket->heads().at(1);
  const std::vector<std::string> found = search_groups(second, "offsetMs=([0-9]+) ");
  ASSERT_EQ(found.size(), 2U) << second;
  EXPECT_GT(std::stoull(found[1]), 0U);
  // A transcript before the new connection's status is a violation.
  socket->send_text(json{{"type", "transcript"}, {"segmentId", kStream + ":1"}, {"text", "x"}, {"final", true}}.dump());
  EXPECT_TRUE(wait_for_status(id, "unavailable", "unavailable"));
  (void)resolved("capture_stop", {{"id", id}});
}

TEST_F(LiveSessionTest, APauseEndsWithPausedAndAnUnansweredStopWithConnectionLost) {
  const std::string paused = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  listen();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 2) >= 1; }));
  EXPECT_EQ(resolved("capture_pause", {{"id", paused}})["liveTranscript"]["state"], "paused");
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 1) >= 1; }));
  EXPECT_EQ(socket->frames().back().payload, R"({"type":"pause"})");
  socket->send_text(R"({"type":"ended","reason":"paused","reconnect":false})");
  ASSERT_TRUE(wait_for_status(paused, "paused", nullptr));
  EXPECT_EQ(transcript(paused)["state"], "paused");
  (void)resolved("capture_stop", {{"id", paused}});

  // No "ended" within the wait after the control message.
  const std::string stopped = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 2; }));
  listen();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 2) >= 2; }));
  (void)resolved("capture_stop", {{"id", stopped}});
  ASSERT_TRUE(wait_for_status(stopped, "stopped", "connection_lost"));
  EXPECT_EQ(resolved("capture_status")["captures"][0]["liveTranscript"]["gap"], true);
}

TEST_F(LiveSessionTest, AControlRequestWhoseAudioDoesNotDrainIsSentAnywayWithAGap) {
  const std::string id = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  listen();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 2) >= 1; }));
  // A pause request while the writer keeps writing: its audio never ends.
  send_live_control(*state->live_transcripts, session_owner(), id, LiveControl::pause);
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 1) >= 1; }));
  // The status that marks the gap follows the send of the control message,
  // so the service may hold the message before the status shows it.
  json live;
  EXPECT_TRUE(wait_until([&] {
    live = resolved("capture_status")["active"]["liveTranscript"];
    return live["gap"] == true;
  })) << live.dump();
  EXPECT_EQ(live["state"], "finalizing");
  EXPECT_EQ(transcript(id)["reason"], nullptr);
  socket->send_text(R"({"type":"ended","reason":"paused","reconnect":false})");
  ASSERT_TRUE(wait_for_status(id, "paused", nullptr));
  (void)resolved("capture_stop", {{"id", id}});
}

TEST_F(LiveSessionTest, SigningOutEndsTheRunningSessionWithAClose) {
  const std::string id = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  listen();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 2) >= 1; }));
  work->cancel_session_work(*state);
  EXPECT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 8) >= 1; }));
  EXPECT_TRUE(wait_until([this] { return tasks->load() == 0; }));
  EXPECT_FALSE(**state->live_transcripts->running.lock());
  EXPECT_EQ(transcript(id)["state"], "listening");  // a cancelled session writes no status
  (void)resolved("capture_stop", {{"id", id}});
}

TEST_F(LiveSessionTest, AServiceThatNeverListensCostsTheLiveAudioButNotTheRecording) {
  settings->listening_limit = 20s;
  settings->silence_limit = 20s;
  const std::string id = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  // Audio waits for "listening": the channel's 5 s fill, the tap detaches.
  EXPECT_TRUE(wait_for_status(id, "unavailable", "slow_connection"));
  EXPECT_EQ(count(*socket, 2), 0U);
  EXPECT_EQ(resolved("capture_status")["active"]["liveTranscript"]["gap"], true);
  const json saved = resolved("capture_stop", {{"id", id}});
  ASSERT_EQ(saved["state"], "saved_local");
  const CaptureManifest record = stored(id);
  EXPECT_GE(record.durationMs, 5000U);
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
  const Case cases[] = {{std::nullopt, 1, 100, 100, true},
                        {200, 201, 250, 250, false},
                        {250, 0, 0, 250, false},
                        {900, 0, 0, 250, false}};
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

  CaptureManifest plain = new_record(new_id(), session_owner());
  plain.state = "saved_local";
  add_record(plain);
  EXPECT_EQ(resolved("capture_transcript", {{"id", plain.id}, {"afterSequence", 5}}),
            json::parse(R"({"captureId":")" + plain.id + R"(","cursor":0,"hasMore":false,"partial":"",)"
                        R"("revision":0,"segments":[],"state":"stopped"})"));
  EXPECT_FALSE(std::filesystem::exists(captures() / plain.id / "live-transcript.ndjson"));
  EXPECT_EQ(rejected("capture_transcript", {{"id", new_id()}}), "capture_not_found");
}

}  // namespace
}  // namespace lumivare::capture::testing
