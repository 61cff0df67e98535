/*
 * Scripts one recording's upload through UploadService and lets lines of input decide when its
 * parts and its processing move on. "expect-recording" comes first: it registers the recording and
 * its routes, and most other lines are claimed only once it has run. Holding and stalling both
 * work through gates that the service waits on and command() opens. The remaining lines report
 * what the upload endpoints have received.
 */
#include "e2e/scenario_recordings.hpp"

#include <chrono>
#include <optional>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/upload_service.hpp"

namespace lumivare::testing {

using nlohmann::json;

// No mutex is needed here: after construction only command() touches these fields, and the
// recording's route captures its own copy of what it needs.
struct ScenarioRecordings::State {
  explicit State(FakeService& service) : uploads(service) {}
  UploadService uploads;
  std::optional<UploadService::Recording> recording;
  std::shared_ptr<Gate> held_part = std::make_shared<Gate>();
  std::shared_ptr<Gate> stalled_parts;
  // Part requests (the stalled one recorded at its stall) seen when the
  // stall was set.
  std::size_t requests_before_stall = 0;
};

namespace {

std::string raw_path(const UploadService::Recording& recording) {
  return "/api/uploads/" + recording.recording_id + "/raw";
}

}  // namespace

ScenarioRecordings::ScenarioRecordings(FakeService& service)
    : service_(service), state_(std::make_unique<State>(service)) {}

// Defined here, where State is complete, because unique_ptr cannot delete the type the header only
// declares.
ScenarioRecordings::~ScenarioRecordings() = default;

bool ScenarioRecordings::command(const std::string& line, std::string& reply) {
  constexpr std::string_view kExpect = "expect-recording ";
  if (line.starts_with(kExpect)) {
    std::istringstream words(line.substr(kExpect.size()));
    std::string local_id;
    std::uint64_t part_size = 0;
    words >> local_id >> part_size;
    // A line without a size leaves part_size at 0, which is passed on as no size at all:
    // "expect-recording abc 4096" gives 4096, "expect-recording abc" gives nullopt.
    const auto made = state_->uploads.expect_recording(
        local_id, "up/1+2 &x=y", part_size == 0 ? std::nullopt : std::optional<std::uint64_t>(part_size));
    state_->recording = made;
    // A fresh gate for each expected recording, since an earlier "release-part" may already have
    // opened the previous one.
    state_->held_part = std::make_shared<Gate>();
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
  constexpr std::string_view kStall = "stall-after ";
  if (line.starts_with(kStall) && state_->recording) {
    state_->stalled_parts = std::make_shared<Gate>();
    // Counted before the held part is released, so that "wait-stalled" can wait for exactly one
    // more: with 1 request seen here, it waits for the second.
    state_->requests_before_stall = state_->uploads.parts(*state_->recording).size();
    service_.stall_body("PUT", raw_path(*state_->recording),
                        {std::stoull(line.substr(kStall.size())), state_->stalled_parts});
    // Opened last: once the first part is confirmed the program may send the next, and the stall
    // must be in place by then.
    state_->held_part->open();
    reply = "ok";
    return true;
  }
  if (line == "wait-stalled" && state_->recording) {
    // This blocks the loop that reads standard input, so no other line is answered until a part
    // stalls or two minutes pass.
    const bool stalled = service_.wait_for_requests(state_->requests_before_stall + 1, raw_path(*state_->recording),
                                                    std::chrono::seconds(120));
    reply = stalled ? "stalled" : "moving";
    return true;
  }
  if (line == "unstall" && state_->recording) {
    // Clearing the stall covers parts still to come; opening the gate frees the bodies already
    // waiting on it.
    service_.clear_stall("PUT", raw_path(*state_->recording));
    if (state_->stalled_parts) state_->stalled_parts->open();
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
                       {"sha256", part.sha256},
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
