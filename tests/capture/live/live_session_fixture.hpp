#pragma once
// Live recordings end to end: the recording commands with the fake audio
// layer, the real session task and WebSocket client over verified TLS, and
// the fake service's hand-framed WebSocket route on loopback. Shared by the
// two files of live-session tests, which compile in different units.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/commands/commands_fixture.hpp"
#include "capture/live/live_port.hpp"
#include "capture/live/live_protocol.hpp"
#include "capture/live/live_session_task.hpp"
#include "capture/live/live_setup.hpp"
#include "capture/live/live_state_access.hpp"
#include "capture/live/transcript_paging.hpp"
#include "capture/live/transcript_segment.hpp"
#include "capture/live_websocket/websocket_connection.hpp"
#include "service/http_client.hpp"
#include "support/fake_websocket.hpp"
#include "support/text_match.hpp"

namespace lumivare::capture::testing {

class LiveSessionTest : public CaptureCommandsTest {
 protected:
  using json = nlohmann::json;
  using FakeWebSocket = lumivare::testing::FakeWebSocket;
  using WebSocketFrame = lumivare::testing::WebSocketFrame;

  inline static const std::string kStream = "6f9619ff-8b86-4011-b42d-00c04fc964ff";

  LiveSessionTest() {
    using namespace std::chrono_literals;
    join_live_transcripts_to_session_end(*state, live);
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
    stop_running_live_session(*live);
    wait_until([this] { return tasks->load() == 0; }, std::chrono::seconds(10));
  }

  static runtime::Task<void> counted(std::shared_ptr<std::atomic<int>> running, runtime::Task<void> task) {
    co_await std::move(task);
    running->fetch_sub(1);
  }

  void register_with_live() {
    CaptureCommandOptions options = test_options();
    LiveSessionRunner inner = live_session_runner(settings);
    auto running = tasks;
    options.seams.live = make_live_transcript_port(
        live, [inner, running](AppState& app_state, std::shared_ptr<LiveTranscriptState> live_state,
                               SharedLiveSession handle, LiveAudioReceiver audio) {
          running->fetch_add(1);
          return counted(running, inner(app_state, std::move(live_state), std::move(handle), std::move(audio)));
        });
    auto built = std::make_shared<CommandRegistry>();
    register_capture_commands(*built, std::move(options));
    register_transcript_command(*built, live);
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
    return wait_until(
        [&] {
          const json page = transcript(id);
          return page["state"] == word && page["reason"] == reason;
        },
        std::chrono::seconds(20));
  }

  // The offset the newest connection asked for: a session that started
  // late drops the audio queued meanwhile and asks for the newest chunk's
  // offset, not 0.
  std::uint64_t asked_offset() const {
    const std::vector<std::string> asked =
        lumivare::testing::search_groups(socket->heads().back(), "offsetMs=([0-9]+)");
    return asked.size() == 2 ? std::stoull(asked[1]) : 0;
  }

  // "listening" at that offset, as the service answers.
  void listen() {
    socket->send_text(
        json{{"type", "status"}, {"state", "listening"}, {"streamId", kStream}, {"offsetMs", asked_offset()}}.dump());
  }

  static std::size_t count(const FakeWebSocket& ws, std::uint8_t opcode) {
    std::size_t n = 0;
    for (const WebSocketFrame& frame : ws.frames()) n += frame.opcode == opcode ? 1 : 0;
    return n;
  }

  std::shared_ptr<FakeWebSocket> socket = std::make_shared<FakeWebSocket>();
  std::shared_ptr<LiveSessionSettings> settings = std::make_shared<LiveSessionSettings>();
  std::shared_ptr<std::atomic<int>> tasks = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<LiveTranscriptState> live = std::make_shared<LiveTranscriptState>();
};

}  // namespace lumivare::capture::testing
