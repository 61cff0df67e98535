#include "e2e/scenario_recordings.hpp"

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/upload_service.hpp"

namespace lumivare::testing {

using nlohmann::json;

struct ScenarioRecordings::State {
  explicit State(FakeService& service) : uploads(service) {}
  UploadService uploads;
  std::optional<UploadService::Recording> recording;
  std::shared_ptr<Gate> held_part = std::make_shared<Gate>();
};

ScenarioRecordings::ScenarioRecordings(FakeService& service)
    : service_(service), state_(std::make_unique<State>(service)) {}

ScenarioRecordings::~ScenarioRecordings() = default;

bool ScenarioRecordings::command(const std::string& line, std::string& reply) {
  constexpr std::string_view kExpect = "expect-recording ";
  if (line.starts_with(kExpect)) {
    const auto made = state_->uploads.expect_recording(line.substr(kExpect.size()));
    state_->recording = made;
    state_->uploads.hold_next_part(made, state_->held_part);
    state_->uploads.script_job(made, {{{"status", "transcribing"}, {"stages", {{"transcribing", {{"pct", 40}}}}}}});
    service_.on("GET", "/api/recordings/" + made.recording_id, [made](const RecordedRequest&) {
      return FakeResponse::json(200, {{"id", made.recording_id},
                                      {"capabilities", {{"core", {{"qaReady", true}}}, {"qa", {{"enabled", true}}}}}});
    });
    reply = json{{"recordingId", made.recording_id}, {"jobId", made.job_id}}.dump();
    return true;
  }
  if (line == "release-part") {
    state_->held_part->open();
    reply = "ok";
    return true;
  }
  if (line == "finish-processing" && state_->recording) {
    state_->uploads.script_job(*state_->recording, {{{"status", "completed"}, {"coreStatus", "ready"}}});
    reply = "ok";
    return true;
  }
  if (line == "uploaded" && state_->recording) {
    json parts = json::array();
    for (const ReceivedPart& part : state_->uploads.parts(*state_->recording)) {
      parts.push_back({{"number", part.number},
                       {"bytes", part.bytes},
                       {"contentLength", part.content_length.value_or("")},
                       {"expect", part.had_expect}});
    }
    reply = json{{"starts", state_->uploads.starts()},
                 {"parts", parts},
                 {"completes", state_->uploads.completes()},
                 {"markers", state_->uploads.marker_puts()},
                 {"jobPolls", state_->uploads.job_polls()}}
                .dump();
    return true;
  }
  return false;
}

}  // namespace lumivare::testing
