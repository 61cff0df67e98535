/*
 * Answers the meeting, question, document and upload requests from one script state that input
 * lines and some requests change. The scripted routes and command() share that State and lock its
 * mutex around their reads and writes, so a change made by a line shows in the next reply. Replies
 * are built afresh from a step number and a few flags rather than stored. Requests move the script
 * too: a dispatch lists the meeting, a stop marks it as stopping, and presigning hands out the
 * upload ids in turn.
 */
#include "e2e/scenario_workspace.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumivare::testing {

using nlohmann::json;

namespace {

// The meeting, recording and document ids appear both in replies and in route paths, so a client
// that follows an id from a reply reaches the matching route.
constexpr const char* kMeetingId = "5b0d7c52-3f39-4d77-9a55-0c6a1b2e9f01";
constexpr const char* kRecordingId = "8e6f5a40-1c2b-4d3e-8f70-9a1b2c3d4e05";
constexpr const char* kDocumentId = "2c9a4f1e-7b3d-4e5a-9c8b-6d7e8f9a0b12";
// A second meeting that is already recording, listed after "second-meeting".
constexpr const char* kSecondMeetingId = "c4d5e6f7-0a1b-4c2d-8e3f-405162738495";
constexpr const char* kProjectId = "6f5e4d3c-2b1a-4098-8776-554433221100";
// The two uploads, in the order they are presigned: the first one's
// completion waits for "release-complete", the second one's is a duplicate
// until it is allowed.
constexpr std::array<const char*, 2> kUploadIds{"3a4b5c6d-7e8f-4901-a2b3-c4d5e6f70809",
                                                "9f8e7d6c-5b4a-4392-8180-7f6e5d4c3b2a"};

// The scripted meeting's states, one step per "advance".
constexpr std::array<const char*, 5> kStates{"queued", "joining", "waiting_for_host", "recording", "ready"};

// The payload is JSON text inside a string, not a nested object, so a reader has to parse it a
// second time: "joining" gives payload_json the text {"data":{"new_state":"joining"}}.
json state_event(const char* next, const char* at) {
  return {{"event_trigger", "bot.state_change"},
          {"payload_json", json{{"data", {{"new_state", next}}}}.dump()},
          {"received_at", at}};
}

}  // namespace

// The mutex guards the fields below it. The completion pointer is the exception: it is never
// replaced, so "release-complete" opens its gate without locking.
struct ScenarioWorkspace::State {
  std::mutex mutex;
  bool dispatched = false;
  // Index into kStates. "advance" stops it at the last entry, so kStates.at(step) cannot throw.
  std::size_t step = 0;
  bool stop_pending = false;
  bool hold_questions = false;
  bool second_meeting = false;
  bool assistants_off = false;
  std::size_t presigned = 0;
  std::array<bool, 2> completed{false, false};
  std::shared_ptr<Gate> completion = std::make_shared<Gate>();

  // The caller must hold the mutex. Locking here as well would deadlock, since the routes call
  // this with the lock taken and std::mutex is not recursive.
  json meeting() const {
    json session = {{"id", kMeetingId},
                    {"state", kStates.at(step)},
                    {"title", "Planning sync"},
                    {"platform", "google_meet"},
                    {"dispatchedAt", "2026-01-05T10:00:00Z"}};
    // A requested stop hides the step's own state until the last step is reached. At step 3 the
    // meeting reads "stopping" instead of "recording"; at step 4 it reads "ready" and the reason
    // is gone, although stop_pending stays set.
    if (stop_pending && step < kStates.size() - 1) {
      session["state"] = "stopping";
      session["reason"] = "user_stop_pending";
    }
    if (step == kStates.size() - 1) {
      session["endedAt"] = "2026-01-05T10:40:00Z";
      session["recordingId"] = kRecordingId;
    }
    return session;
  }

  // The history follows from the step alone, so it always agrees with meeting() under the same
  // lock. Step 0 gives an empty list, step 3 four events and step 4 five. The caller must hold the
  // mutex.
  json events() const {
    json list = json::array();
    if (step >= 1) list.push_back(state_event("joining", "2026-01-05T10:01:00Z"));
    // The event calls this state "waiting_room", while the session at the same step says
    // "waiting_for_host".
    if (step >= 2) list.push_back(state_event("waiting_room", "2026-01-05T10:02:00Z"));
    if (step >= 3) {
      list.push_back(state_event("recording", "2026-01-05T10:05:00.250Z"));
      list.push_back({{"event_trigger", "consent.notice_posted"}, {"received_at", "2026-01-05T10:05:01Z"}});
    }
    if (step >= 4) list.push_back({{"event_trigger", "bot.call_ended"}, {"received_at", "2026-01-05T10:40:00Z"}});
    return list;
  }
};

ScenarioWorkspace::ScenarioWorkspace(FakeService& service) : service_(service), state_(std::make_shared<State>()) {
  // The routes capture this local copy; naming state_ in a lambda would capture `this` instead and
  // tie the route to the workspace's lifetime.
  const std::shared_ptr<State> shared = state_;
  service.on("GET", "/api/meeting-bots/capabilities", [shared](const RecordedRequest&) {
    State& state = *shared;
    const std::lock_guard lock(state.mutex);
    return FakeResponse::json(
        200, {{"platforms", json::array({{{"id", "google_meet"}, {"enabled", !state.assistants_off}}})}});
  });
  service.on("GET", "/api/meetings/upcoming", FakeResponse::json(200, {{"meetings", json::array()}}));
  service.on("GET", "/api/meeting-sessions", [shared](const RecordedRequest&) {
    State& state = *shared;
    const std::lock_guard lock(state.mutex);
    json sessions = json::array();
    // The scripted meeting is listed only after a dispatch, though "advance" moves its step
    // whether or not one has come.
    if (state.dispatched) sessions.push_back(state.meeting());
    if (state.second_meeting) {
      sessions.push_back({{"id", kSecondMeetingId},
                          {"state", "recording"},
                          {"title", "Quarterly roadmap review"},
                          {"platform", "google_meet"},
                          {"dispatchedAt", "2026-01-05T09:30:00Z"}});
    }
    return FakeResponse::json(200, {{"sessions", sessions}});
  });
  service.on("POST", "/api/meeting-bots/dispatch", [shared](const RecordedRequest&) {
    State& state = *shared;
    const std::lock_guard lock(state.mutex);
    state.dispatched = true;
    return FakeResponse::json(200, {{"sessionId", kMeetingId}, {"state", "queued"}});
  });
  service.on("GET", std::string("/api/meeting-sessions/") + kMeetingId, [shared](const RecordedRequest&) {
    State& state = *shared;
    const std::lock_guard lock(state.mutex);
    // Session and events are built under one lock, so an "advance" cannot fall between them and
    // make them disagree.
    return FakeResponse::json(200, {{"session", state.meeting()}, {"events", state.events()}});
  });
  service.on("POST", std::string("/api/meeting-sessions/") + kMeetingId + "/stop", [shared](const RecordedRequest&) {
    State& state = *shared;
    const std::lock_guard lock(state.mutex);
    // This only marks the request; the meeting still needs "advance" lines to reach its end.
    state.stop_pending = true;
    return FakeResponse::json(200, {{"stopRequested", true}});
  });
  service.on("GET", std::string("/api/recordings/") + kRecordingId,
             FakeResponse::json(200, {{"id", kRecordingId}, {"title", "Planning sync"}, {"duration_ms", 754000}}));

  const json document = {{"id", kDocumentId}, {"title", "Launch plan.pdf"}, {"status", "ready"}};
  service.on("GET", "/api/documents", FakeResponse::json(200, {{"documents", json::array({document})}}));
  service.on("GET", std::string("/api/documents/") + kDocumentId, FakeResponse::json(200, {{"data", document}}));
  service.on("POST", "/api/qa", [shared](const RecordedRequest&) {
    State& state = *shared;
    const std::lock_guard lock(state.mutex);
    // The flag is read when a question arrives, so "hold-questions" has to come before the
    // question it should hold. No line clears it again.
    if (state.hold_questions) {
      FakeResponse held;
      held.hang = true;
      return held;
    }
    return FakeResponse::json(
        200,
        {{"text", "<b>Ship</b> on <script>alert(1)</script> Monday."},
         {"sessionId", "0f1e2d3c-4b5a-4978-8877-665544332211"},
         {"messageId", "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"},
         {"citations", json::array({{{"document_id", kDocumentId}, {"page", 2}, {"quote", "Launch on Monday."}}})}});
  });
  add_upload_routes();
}

// Static and free of script state, so that main's own project route can return the same list after
// checking the access token.
FakeResponse ScenarioWorkspace::projects_reply() {
  return FakeResponse::json(200, {{"projects", json::array({{{"id", kProjectId}, {"name", "Field research"}}})}});
}

void ScenarioWorkspace::add_upload_routes() {
  const std::shared_ptr<State> shared = state_;
  service_.on("GET", "/api/projects", projects_reply());
  service_.on("POST", "/api/documents/presign", [shared](const RecordedRequest&) {
    State& state = *shared;
    const std::lock_guard lock(state.mutex);
    // The first request gets the first id and the second the second. Later ones repeat the last:
    // with presigned at 2, min(2, 1) picks index 1 again.
    const char* id = kUploadIds.at(std::min(state.presigned, kUploadIds.size() - 1));
    ++state.presigned;
    return FakeResponse::json(200, {{"documentId", id},
                                    {"uploadMode", "worker-proxy"},
                                    {"uploadUrl", std::string("/api/documents/") + id + "/raw"}});
  });
  for (std::size_t index = 0; index < kUploadIds.size(); ++index) {
    const std::string path = std::string("/api/documents/") + kUploadIds.at(index);
    // The index is captured by value because the routes run after the loop has ended; it ties each
    // path to its entry in completed.
    service_.on("GET", path, [shared, index](const RecordedRequest&) {
      State& state = *shared;
      const std::lock_guard lock(state.mutex);
      json document = {{"id", kUploadIds.at(index)}, {"account_id", "acct-engines"}, {"created_by", "user-ada"}};
      if (state.completed.at(index)) {
        document["status"] = "ready";
      } else {
        document.update({{"status", "uploaded"}, {"completion_state", "pending"}, {"upload_state", "pending"}});
      }
      return FakeResponse::json(200, {{"data", document}});
    });
    service_.on("PUT", path + "/raw", FakeResponse::text(204, ""));
    service_.on("POST", path + "/complete", [shared, index](const RecordedRequest& request) {
      State& state = *shared;
      const bool allowed = request.json_body().value("allowDuplicate", false);
      // Returned before anything changes, so a refused duplicate still reads as pending. A body
      // without allowDuplicate counts as not allowed.
      if (index == 1 && !allowed) return FakeResponse::json(409, {{"error", "duplicate_confirmation_required"}});
      FakeResponse done = FakeResponse::json(200, {{"ok", true}});
      const std::lock_guard lock(state.mutex);
      // The gate delays only the reply. The upload is marked completed at once, so reading the
      // document says "ready" while the completion request is still waiting.
      if (index == 0) done.gate = state.completion;
      state.completed.at(index) = true;
      return done;
    });
  }
}

ScenarioWorkspace::~ScenarioWorkspace() = default;

// Returning false hands the line to the caller, which offers it to the recordings next. Replies
// are a single line, as the caller prints one line for each command.
bool ScenarioWorkspace::command(const std::string& line, std::string& reply) {
  if (line == "advance") {
    const std::lock_guard lock(state_->mutex);
    // At the last step, 4 + 1 is not below 5, so further "advance" lines change nothing and keep
    // answering "ready".
    if (state_->step + 1 < kStates.size()) ++state_->step;
    reply = kStates.at(state_->step);
    return true;
  }
  if (line == "second-meeting") {
    const std::lock_guard lock(state_->mutex);
    state_->second_meeting = true;
    reply = "ok";
    return true;
  }
  if (line == "assistants-off") {
    const std::lock_guard lock(state_->mutex);
    state_->assistants_off = true;
    reply = "ok";
    return true;
  }
  if (line == "release-complete") {
    state_->completion->open();
    reply = "ok";
    return true;
  }
  if (line == "hold-questions") {
    const std::lock_guard lock(state_->mutex);
    state_->hold_questions = true;
    reply = "ok";
    return true;
  }
  if (line == "abandoned") {
    // Waits up to 20 seconds for one abandoned request, without holding the mutex, so the routes
    // keep answering meanwhile.
    reply = service_.wait_for_abandoned(1, std::chrono::seconds(20)) ? "abandoned" : "open";
    return true;
  }
  constexpr std::string_view kCount = "count ";
  if (line.starts_with(kCount)) {
    // Counts come from the service's own record of requests, not from State, so no lock is taken;
    // "count /api/qa" looks up "/api/qa" and gives "0" if nothing was sent there.
    reply = std::to_string(service_.requests_to(line.substr(kCount.size())).size());
    return true;
  }
  constexpr std::string_view kBodies = "bodies ";
  if (line.starts_with(kBodies)) {
    // Starts as an array so that a path without requests answers [] rather than null.
    json bodies = json::array();
    for (const RecordedRequest& request : service_.requests_to(line.substr(kBodies.size()))) {
      bodies.push_back(request.json_body());
    }
    reply = bodies.dump();
    return true;
  }
  return false;
}

}  // namespace lumivare::testing
