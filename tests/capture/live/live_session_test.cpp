// Live sessions over the fake service: the stream and its transcript, the
// upgrade's refusals, the verified host, lost connections and protocol
// violations (the ends of a session are in live_session_control_test.cpp).

#include <functional>
#include <thread>

#include "capture/live/live_session_fixture.hpp"
#include "support/text_match.hpp"

namespace lumivare::capture::testing {
namespace {

using lumivare::testing::FakeUpgradeAnswer;
using lumivare::testing::matches_fully;
using namespace std::chrono_literals;

TEST_F(LiveSessionTest, ARecordingStreamsStoresItsTranscriptAndStopsCleanly) {
  const std::string id = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  const std::string head = socket->heads().at(0);
  const std::uint32_t rate = stored(id).sampleRate;
  // The offset is the first chunk the session holds: 0, or a later one's
  // when it started after that chunk was superseded.
  const std::string exact("GET /api/transcripts/live\\?captureId=" + id + "&sampleRate=" + std::to_string(rate) +
                          "&offsetMs=[0-9]+ HTTP/1\\.1\r\n"
                          "Host: 127\\.0\\.0\\.1:" +
                          std::to_string(service.port()) +
                          "\r\n"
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

  socket->send_text(
      json{{"type", "transcript"}, {"segmentId", kStream + ":1"}, {"text", "hello"}, {"final", false}}.dump());
  socket->send_text(json{
      {"type", "transcript"},
      {"segmentId", kStream + ":1"},
      {"text", "hello world"},
      {"final", true},
      {"startMs", 0},
      {"endMs", 900}}.dump());
  ASSERT_TRUE(wait_until([&] { return transcript(id)["segments"].size() == 1; }));
  const json page = transcript(id);
  EXPECT_EQ(page["segments"][0], json::parse(R"({"endMs":900,"id":")" + kStream +
                                             R"(:1","sequence":1,)"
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
  EXPECT_EQ(file, R"({"id":")" + kStream +
                      R"(:1","text":"hello world","startMs":0,"endMs":900,"sequence":1})"
                      "\n");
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
    EXPECT_TRUE(wait_until(
        [&] {
          const json page = transcript(id);
          return page["state"] == "unavailable" &&
                 (page["reason"] == "connection_lost" || page["reason"] == c.or_reason);
        },
        std::chrono::seconds(20)))
        << c.name << ": " << transcript(id).dump();
    const json status = resolved("capture_status")["active"]["liveTranscript"];
    EXPECT_EQ(status["gap"], true) << c.name;
    EXPECT_EQ(resolved("capture_stop", {{"id", id}})["state"], "saved_local") << c.name;
  }
}

TEST_F(LiveSessionTest, ProtocolViolationsEndWithUnavailable) {
  // Each takes the offset the connection asked for: a status at another
  // offset, or one of the right offset in the wrong case.
  const std::function<std::string(std::uint64_t)> violations[] = {
      [](std::uint64_t asked) {
        return json{{"type", "status"}, {"state", "listening"}, {"streamId", kStream}, {"offsetMs", asked + 200}}
            .dump();
      },
      [](std::uint64_t asked) {
        return json{{"type", "status"}, {"state", "Listening"}, {"streamId", kStream}, {"offsetMs", asked}}.dump();
      },
      [](std::uint64_t) {
        return json{{"type", "transcript"}, {"segmentId", kStream + ":1"}, {"text", "early"}, {"final", true}}.dump();
      },
      [](std::uint64_t) { return std::string(R"({"type":"ended","reason":"stopped"})"); },
      [](std::uint64_t) { return std::string("[\"pong\"]"); },
  };
  for (const auto& violation : violations) {
    const std::size_t before = socket->connections();
    const std::string id = start_live();
    ASSERT_TRUE(socket->wait_until([&](const FakeWebSocket& ws) { return ws.connections() == before + 1; }));
    const std::string message = violation(asked_offset());
    socket->send_text(message);
    EXPECT_TRUE(wait_for_status(id, "unavailable", "unavailable")) << message;
    EXPECT_EQ(resolved("capture_stop", {{"id", id}})["state"], "saved_local") << message;
  }
}

}  // namespace
}  // namespace lumivare::capture::testing
