#include "e2e/scenario_live.hpp"

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumivare::testing {
namespace {

using nlohmann::json;

struct Line {
  const char* text;
  std::uint64_t start_ms;  // after the connection's offset
  std::uint64_t end_ms;
};

// A planning meeting's first seconds.
const Line kFinished[] = {
    {"Good morning, everyone. Let's start with the launch plan.", 0, 3200},
    {"The pilot group signs off on Thursday, so the release moves to the week after.", 3400, 7900},
    {"Priya will send the updated timeline to the whole team today.", 8100, 11600},
};
constexpr const char* kInterim = "Any questions before we go through the budget";
// Well inside the time the program waits for a sign of life.
constexpr std::chrono::seconds kPingEvery{4};

// One stream id per connection, as the service gives each connection a
// stream of its own.
std::string stream_id(std::size_t connection) {
  std::string digits = std::to_string(connection);
  return "6f1c2e4a-9b3d-4c5e-8a7f-" + std::string(12 - std::min<std::size_t>(digits.size(), 12), '0') + digits;
}

std::uint64_t asked_offset(const std::string& head) {
  static const std::regex kOffset("[?&]offsetMs=([0-9]+)[& ]");
  std::smatch found;
  if (!std::regex_search(head, found, kOffset)) return 0;
  return std::stoull(found[1].str());
}

}  // namespace

ScenarioLive::ScenarioLive(FakeService& service) {
  // A recording streams for as long as the pictures take.
  socket_->forget_binary_payloads();
  service.on_websocket("/api/transcripts/live", socket_);
  thread_ = std::thread([this] { serve(); });
}

ScenarioLive::~ScenarioLive() {
  stopping_.store(true);
  thread_.join();
}

bool ScenarioLive::wait_for(const std::function<bool(const FakeWebSocket&)>& done) const {
  while (!stopping_.load()) {
    if (socket_->wait_until(done, std::chrono::milliseconds(200))) return true;
  }
  return false;
}

void ScenarioLive::serve() {
  std::size_t handled = 0;
  while (wait_for([&](const FakeWebSocket& ws) { return ws.connections() > handled; })) {
    handled = socket_->connections();
    converse(handled);
  }
}

void ScenarioLive::converse(std::size_t connection) {
  const auto superseded = [connection](const FakeWebSocket& ws) {
    return ws.connections() != connection || ws.ended() >= connection;
  };
  const std::string stream = stream_id(connection);
  const std::uint64_t offset = asked_offset(socket_->heads().at(connection - 1));
  socket_->send_text(
      json{{"type", "status"}, {"state", "listening"}, {"streamId", stream}, {"offsetMs", offset}}.dump());

  // The text follows the audio it transcribes.
  if (!wait_for([&](const FakeWebSocket& ws) { return superseded(ws) || ws.count_frames(connection, 2) > 0; })) return;
  if (superseded(*socket_)) return;
  std::size_t number = 0;
  for (const Line& line : kFinished) {
    socket_->send_text(json{{"type", "transcript"},
                            {"segmentId", stream + ":" + std::to_string(++number)},
                            {"text", line.text},
                            {"final", true},
                            {"startMs", offset + line.start_ms},
                            {"endMs", offset + line.end_ms}}
                           .dump());
  }
  socket_->send_text(json{
      {"type", "transcript"},
      {"segmentId", stream + ":" + std::to_string(number + 1)},
      {"text", kInterim},
      {"final", false}}.dump());

  // A stop or pause is answered with the stream's end. Until then a ping
  // every few seconds keeps the program from taking the quiet for a lost
  // connection.
  const auto answerable = [&](const FakeWebSocket& ws) {
    return stopping_.load() || superseded(ws) || ws.count_frames(connection, 1) > 0;
  };
  while (!socket_->wait_until(answerable, kPingEvery)) socket_->send_ping("scenario");
  if (stopping_.load() || superseded(*socket_)) return;
  for (const WebSocketFrame& frame : socket_->frames()) {
    if (frame.connection != connection || frame.opcode != 1) continue;
    const std::string reason = frame.payload == R"({"type":"pause"})" ? "paused" : "stopped";
    socket_->send_text(json{{"type", "ended"}, {"reason", reason}, {"reconnect", false}}.dump());
    break;
  }
}

}  // namespace lumivare::testing
