// Live sessions over the fake service: the stream and its transcript, the
// upgrade's refusals, the verified host, lost connections and protocol
// violations, in both orders in which a send and the read can meet a lost
// connection (the ends of a session are in live_session_control_test.cpp).

#include <atomic>
#include <functional>
#include <thread>

#include "base/pass_on.hpp"
#include "capture/live/live_session_fixture.hpp"
#include "support/text_match.hpp"

namespace lumivare::capture::testing {
namespace {

using lumivare::testing::FakeUpgradeAnswer;
using lumivare::testing::matches_fully;
using namespace std::chrono_literals;

// Walks one session through its whole life: upgrade, wait for "listening", audio, a partial and a
// final transcript, stop, the service's "ended" and the closing handshake.
TEST_F(LiveSessionTest, ARecordingStreamsStoresItsTranscriptAndStopsCleanly) {
  const std::string id = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  const std::string head = socket->heads().at(0);
  // The rate comes from the stored recording, since the request must name the rate really
  // recorded, whatever the audio layer chose.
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
  // The whole head must match, so an extra header or another order fails. The key is random and
  // only its shape is checked: 22 base64 characters and "==" encode 16 bytes.
  EXPECT_TRUE(matches_fully(head, exact)) << head;
  EXPECT_EQ(socket->server_names().at(0), "");  // no SNI for an IP literal

  // No audio before "listening"; then paced 200 ms frames.
  std::this_thread::sleep_for(300ms);
  // The pause above is longer than one 200 ms frame, so a session that did not wait for
  // "listening" would have sent something by now.
  EXPECT_EQ(count(*socket, 2), 0U);
  listen();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 2) >= 3; }));
  for (const WebSocketFrame& frame : socket->frames()) {
    if (frame.opcode != 2) continue;
    // The WebSocket protocol requires each frame from a client to be masked.
    EXPECT_TRUE(frame.masked);
    // The bounds are 200 ms and 50 ms of 16-bit samples: at 16000 Hz, 6400 and 1600 bytes.
    EXPECT_LE(frame.payload.size(), rate / 5 * 2);
    EXPECT_GE(frame.payload.size(), rate / 20 * 2);
  }
  EXPECT_EQ(resolved("capture_status")["active"]["liveTranscript"]["state"], "listening");

  // The partial and the final message share one segment id, so the second replaces the first and
  // does not add a segment.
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
  // The sequence is 1 although two messages came: a partial text takes no number.
  EXPECT_EQ(page["segments"][0], json::parse(R"({"endMs":900,"id":")" + kStream +
                                             R"(:1","sequence":1,)"
                                             R"("startMs":0,"text":"hello world"})"));
  // The final text must also clear the partial one, or the reader would see the same words twice.
  EXPECT_EQ(page["partial"], "");

  const json stopped = resolved("capture_stop", {{"id", id}});
  // The recorder has stopped, but the live session is still waiting for the service's last words.
  EXPECT_EQ(stopped["liveTranscript"]["state"], "finalizing") << stopped.dump();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 1) >= 1; }));
  for (const WebSocketFrame& frame : socket->frames()) {
    if (frame.opcode == 1) {
      // Audio goes out as binary frames, so the only text frame expected in this session is the
      // stop request.
      EXPECT_EQ(frame.payload, R"({"type":"stop"})");
    }
  }
  socket->send_text(R"({"type":"ended","reason":"stopped","reconnect":false})");
  ASSERT_TRUE(wait_for_status(id, "stopped", nullptr));
  EXPECT_FALSE(transcript(id)["revision"] == 0);
  EXPECT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 8) >= 1 && ws.ended() == 1; }));
  // Compares the file byte for byte, with its key order and final line break. One line proves that
  // the partial text was not stored.
  const std::string file = read_file(captures() / id / "live-transcript.ndjson");
  EXPECT_EQ(file, R"({"id":")" + kStream +
                      R"(:1","text":"hello world","startMs":0,"endMs":900,"sequence":1})"
                      "\n");
}

// Each answer breaks the upgrade in another way. The live transcript ends with the matching state
// and reason, while the recording stays active and can be saved.
TEST_F(LiveSessionTest, RefusedOrBrokenUpgradesEndTheLiveTranscriptOnly) {
  struct Case {
    std::string name;
    FakeUpgradeAnswer answer;
    std::string state;
    std::string reason;
  };
  // Only the daily limit gives the state "limited"; a 429 with another error does not. The last
  // two rows do answer 101, but one names a subprotocol the request never offered and the other
  // returns a wrong accept value, so the client must still refuse them.
  const Case cases[] = {
      {"daily limit", {429, R"({"error":"live_daily_limit"})", false, std::nullopt}, "limited", "daily_limit"},
      {"other 429", {429, R"({"error":"busy"})", false, std::nullopt}, "unavailable", "unavailable"},
      {"401", {401, "{}", false, std::nullopt}, "unavailable", "session_expired"},
      {"subprotocol", {101, "", false, "chat"}, "unavailable", "unavailable"},
      {"wrong accept", {101, "", true, std::nullopt}, "unavailable", "unavailable"},
  };
  for (const Case& c : cases) {
    // Set before the start, because the session connects as soon as the recording begins.
    socket->answer_upgrades_with(c.answer);
    const std::string id = start_live();
    EXPECT_TRUE(wait_for_status(id, c.state, c.reason)) << c.name << ": " << transcript(id).dump();
    EXPECT_EQ(resolved("capture_status")["active"]["state"], "recording") << c.name;
    // Stopping also makes room for the next case's recording.
    EXPECT_EQ(resolved("capture_stop", {{"id", id}})["state"], "saved_local") << c.name;
  }
}

TEST_F(LiveSessionTest, TheServiceHostIsVerifiedAndNamedBySni) {
  // 127.1 reaches the fake service, but its certificate (of the trusted CA)
  // names 127.0.0.1 and localhost only: no upgrade request is sent.
  state->config.apiBaseUrl = "https://127.1:" + std::to_string(service.port());
  // The installed session takes the place of the one whose expiry the fixture had moved far ahead,
  // so the expiry is set again after it.
  install(session_of());
  change_slot([](service::SessionSlot& slot) { slot.session->accessTokenExpiresAt = "2099-01-01T00:00:00.000Z"; });
  const std::string refused = start_live();
  EXPECT_TRUE(wait_for_status(refused, "unavailable", "unavailable"));
  // The name check fails during the TLS handshake, before any HTTP is sent, so the fake never sees
  // an upgrade.
  EXPECT_EQ(socket->connections(), 0U);
  (void)resolved("capture_stop", {{"id", refused}});

  // The certificate covers this name, and being a host name and not an address it is also sent as
  // SNI.
  state->config.apiBaseUrl = "https://localhost:" + std::to_string(service.port());
  const std::string named = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  EXPECT_EQ(socket->server_names().at(0), "localhost");
  (void)resolved("capture_stop", {{"id", named}});
}

// The real connection, with two orders a loaded machine can give forced:
// the end of the stream (a Close, or the socket gone) reaches the session
// only once a send has finished after it, so the session's send meets the
// closed socket while the read's report is still on its way; and, when
// asked, every audio send runs out of time.
class ForcedOrder {
 public:
  // Shared by the test and the connections it steers, and atomic because the test changes it while
  // sessions run.
  std::atomic<bool> sends_first{false};
  std::atomic<bool> sends_time_out{false};
};

// Wraps a real connection and passes the calls on, except where an order is forced. read() holds
// back the end of the stream until send_binary() has finished a send begun after that end, or
// until close() is called. The three flags only go from false to true, so an object serves a
// single connection.
class OrderedConnection final : public LiveConnection {
 public:
  OrderedConnection(std::shared_ptr<LiveConnection> inner, std::shared_ptr<ForcedOrder> order)
      : inner_(std::move(inner)), order_(std::move(order)) {}

  runtime::Task<LiveInbound> read() override {
    LiveInbound message = co_await inner_->read();
    const bool end = message.kind == LiveInbound::Kind::close || message.kind == LiveInbound::Kind::ended;
    // Ordinary messages are never held back, and without sends_first the end passes through at
    // once as well.
    if (end && order_->sends_first) {
      // Must be set before the wait below: a send counts only if it sees this flag, so setting it
      // later would leave the read waiting for a send that never counts.
      end_read_ = true;
      while (!sent_after_end_ && !closing_) co_await runtime::sleep_for(std::chrono::milliseconds(2));
    }
    co_return message;
  }
  runtime::Task<LiveSent> send_binary(std::vector<std::byte> payload, runtime::Clock::duration limit) override {
    // Fails at once without touching the socket or waiting for the limit, which keeps the test
    // short.
    if (order_->sends_time_out) co_return std::unexpected(LiveSendFailure::timed_out);
    // Read before the send, not after it: a send already under way when the end arrived might
    // still have succeeded and must not release the read.
    const bool after_end = end_read_;
    const LiveSent sent = co_await inner_->send_binary(std::move(payload), limit);
    // Set whether the send worked or failed; what matters is that the session has the send's
    // result before it gets the read's.
    if (after_end) sent_after_end_ = true;
    co_return sent;
  }
  // Text and pongs pass straight through and do not release a held read; only audio sends do.
  runtime::Task<LiveSent> send_text(std::string text, runtime::Clock::duration limit) override {
    co_return co_await inner_->send_text(std::move(text), limit);
  }
  runtime::Task<LiveSent> send_pong(std::string payload, runtime::Clock::duration limit) override {
    co_return co_await inner_->send_pong(std::move(payload), limit);
  }
  runtime::Task<void> close(runtime::Clock::duration limit) override {
    // Set before the inner close is awaited, so that a read still held is let go even if the
    // session closes without another send. Otherwise that read would wait forever.
    closing_ = true;
    co_await inner_->close(limit);
  }
  runtime::Task<void> finish_close(runtime::Clock::duration limit) override { co_await inner_->finish_close(limit); }
  runtime::Clock::time_point last_control_frame() const override { return inner_->last_control_frame(); }

 private:
  std::shared_ptr<LiveConnection> inner_;
  std::shared_ptr<ForcedOrder> order_;
  std::atomic<bool> end_read_{false};
  std::atomic<bool> sent_after_end_{false};
  std::atomic<bool> closing_{false};
};

// Puts an OrderedConnection around each connection the real connector makes, so the session task
// runs unchanged.
class OrderedConnector final : public LiveConnector {
 public:
  OrderedConnector(std::shared_ptr<const LiveConnector> inner, std::shared_ptr<ForcedOrder> order)
      : inner_(std::move(inner)), order_(std::move(order)) {}

  runtime::Task<std::expected<std::shared_ptr<LiveConnection>, LiveConnectFailure>> connect(
      LiveUpgradeRequest request) const override {
    auto connected = co_await inner_->connect(std::move(request));
    // A failed connect is handed on as it is, so refusals look the same as without the wrapper.
    if (!connected) co_return pass_on(connected);
    // Each connection starts with fresh flags of its own but shares the one set of orders, so the
    // test can steer later connections too.
    co_return std::make_shared<OrderedConnection>(std::move(*connected), order_);
  }

 private:
  std::shared_ptr<const LiveConnector> inner_;
  std::shared_ptr<ForcedOrder> order_;
};

TEST_F(LiveSessionTest, ALostConnectionEndsWithConnectionLostAndAGap) {
  auto order = std::make_shared<ForcedOrder>();
  // The argument copies the current connector before the assignment replaces it, so the wrapper
  // holds the real one and not itself. The runner shares these settings, so the next start uses
  // it.
  settings->connector = std::make_shared<OrderedConnector>(settings->connector, order);
  struct Case {
    std::string name;
    std::function<void(FakeWebSocket&)> after_listening;
  };
  // Three cases end the stream from outside or by a message too big for the client. In the silence
  // case nothing arrives after "listening", and the fixture's 3 s silence limit has to end the
  // session.
  const Case cases[] = {
      {"close", [](FakeWebSocket& ws) { ws.send_close(); }},
      {"drop", [](FakeWebSocket& ws) { ws.drop(); }},
      // The client's own read fails the connection.
      {"over-size frame", [](FakeWebSocket& ws) { ws.send_text(std::string(65537, 'a')); }},
      {"silence", [](FakeWebSocket&) {}},
  };
  // Each end is met in both orders: the read's report first, and a send
  // that fails on the closed socket first.
  for (const bool sends_first : {false, true}) {
    order->sends_first = sends_first;
    for (const Case& c : cases) {
      const std::string name = c.name + (sends_first ? ", a send first" : "");
      // Connections add up over the cases, so each one waits for one more than it found.
      const std::size_t before = socket->connections();
      const std::string id = start_live();
      ASSERT_TRUE(socket->wait_until([&](const FakeWebSocket& ws) { return ws.connections() == before + 1; }));
      listen();
      // Makes sure the end meets a session that is already streaming and not one still waiting to
      // begin.
      ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 2) >= 1; }));
      c.after_listening(*socket);
      EXPECT_TRUE(wait_for_status(id, "unavailable", "connection_lost")) << name << ": " << transcript(id).dump();
      const json status = resolved("capture_status")["active"]["liveTranscript"];
      // Audio recorded after the loss never reached the service, so the gap must be marked in
      // every case and order.
      EXPECT_EQ(status["gap"], true) << name;
      EXPECT_EQ(resolved("capture_stop", {{"id", id}})["state"], "saved_local") << name;
    }
  }
}

TEST_F(LiveSessionTest, AnAudioSendThatRunsOutOfTimeEndsWithSlowConnection) {
  auto order = std::make_shared<ForcedOrder>();
  settings->connector = std::make_shared<OrderedConnector>(settings->connector, order);
  const std::string id = start_live();
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return ws.connections() == 1; }));
  listen();
  // One frame must get through first, so that the timeout hits a working stream.
  ASSERT_TRUE(socket->wait_until([](const FakeWebSocket& ws) { return count(ws, 2) >= 1; }));
  // The next audio send now reports a timeout. The reason must be "slow_connection", unlike the
  // "connection_lost" of a closed socket.
  order->sends_time_out = true;
  EXPECT_TRUE(wait_for_status(id, "unavailable", "slow_connection")) << transcript(id).dump();
  EXPECT_EQ(resolved("capture_status")["active"]["liveTranscript"]["gap"], true);
  EXPECT_EQ(resolved("capture_stop", {{"id", id}})["state"], "saved_local");
}

// Sends each bad message in place of the expected "listening" status, over a new recording and
// connection each time.
TEST_F(LiveSessionTest, ProtocolViolationsEndWithUnavailable) {
  // Each takes the offset the connection asked for: a status at another
  // offset, or one of the right offset in the wrong case.
  const std::function<std::string(std::uint64_t)> violations[] = {
      [](std::uint64_t asked) {
        // All other fields are valid, so the offset is the only fault: asked for 0, the service
        // answers 200.
        return json{{"type", "status"}, {"state", "listening"}, {"streamId", kStream}, {"offsetMs", asked + 200}}
            .dump();
      },
      [](std::uint64_t asked) {
        return json{{"type", "status"}, {"state", "Listening"}, {"streamId", kStream}, {"offsetMs", asked}}.dump();
      },
      [](std::uint64_t) {
        // A well-formed transcript that is wrong only because no "listening" came before it.
        return json{{"type", "transcript"}, {"segmentId", kStream + ":1"}, {"text", "early"}, {"final", true}}.dump();
      },
      [](std::uint64_t) { return std::string(R"({"type":"ended","reason":"stopped"})"); },
      [](std::uint64_t) { return std::string("[\"pong\"]"); },
  };
  for (const auto& violation : violations) {
    const std::size_t before = socket->connections();
    const std::string id = start_live();
    ASSERT_TRUE(socket->wait_until([&](const FakeWebSocket& ws) { return ws.connections() == before + 1; }));
    // Read only after the connection is up, since the offset is taken from the newest request
    // head.
    const std::string message = violation(asked_offset());
    socket->send_text(message);
    EXPECT_TRUE(wait_for_status(id, "unavailable", "unavailable")) << message;
    // A misbehaving service must cost only the live transcript; the audio is still saved.
    EXPECT_EQ(resolved("capture_stop", {{"id", id}})["state"], "saved_local") << message;
  }
}

}  // namespace
}  // namespace lumivare::capture::testing
