/*
 * Plays the server side of a recording upload on a FakeService. The constructor adds the start and
 * complete routes shared by all recordings; expect_recording then makes the ids for one recording
 * and adds its part, marker and job routes, so it has to run before the program starts that
 * upload. The handlers and the test's calls meet in one Store under its mutex: the script and hold
 * methods queue up answers, the handlers use them and record what arrived, and the getters return
 * copies of those records.
 */
#include "support/upload_service.hpp"

#include <deque>

#include "base/crypto.hpp"
#include "base/form_encoding.hpp"

namespace lumivare::testing {

using nlohmann::json;

// Shared by the UploadService and its route handlers, so the handlers' state stays alive even if
// the UploadService goes first. Each access to the maps and lists takes `mutex`.
struct UploadService::Store {
  mutable std::mutex mutex;
  std::map<std::string, std::vector<ReceivedPart>> parts;              // by recording id
  std::map<std::string, std::deque<FakeResponse>> scripted;            // by recording id
  std::map<std::string, std::deque<FakeResponse>> scripted_markers;    // by recording id
  std::map<std::string, std::deque<std::shared_ptr<Gate>>> holds;      // by recording id
  std::map<std::string, std::deque<std::shared_ptr<Gate>>> job_holds;  // by recording id
  std::map<std::string, std::vector<json>> jobs;                       // by recording id
  // How many scripted job replies were given, by recording id; it may run past the end of the
  // script and is clamped when read.
  std::map<std::string, std::size_t> job_index;
  std::map<std::string, json> last_job;  // the last job status reply, by recording id
  std::map<std::string, UploadService::Recording> by_local_id;
  std::map<std::string, std::uint64_t> part_sizes;  // by local id, when not the service's
  std::vector<json> starts;
  std::vector<json> completes;
  std::vector<json> marker_puts;
  std::size_t job_polls = 0;
};

UploadService::UploadService(FakeService& service, std::uint64_t part_size)
    : service_(service), store_(std::make_shared<Store>()) {
  // A local copy, so that the handlers capture the shared pointer itself and not `this`.
  auto store = store_;
  service_.on("POST", "/api/uploads/start", [store, part_size](const RecordedRequest& request) {
    const json body = request.json_body();
    std::lock_guard lock(store->mutex);
    store->starts.push_back(body);
    // json::value throws on anything but an object, so a body of another kind is looked up under
    // an empty id instead.
    const std::string local_id = body.is_object() ? body.value("clientCaptureId", "") : "";
    const auto found = store->by_local_id.find(local_id);
    if (found == store->by_local_id.end()) return FakeResponse::json(400, {{"error", "unknown_capture"}});
    const Recording& made = found->second;
    const auto own_size = store->part_sizes.find(local_id);
    const std::uint64_t plan_part_size = own_size == store->part_sizes.end() ? part_size : own_size->second;
    const std::uint64_t size = body.value("sizeBytes", std::uint64_t{0});
    // Rounds up: 5,242,881 bytes in parts of 5,242,880 make 2 parts, and exactly 5,242,880 make 1.
    // An empty recording gives 0. The part size must not be zero.
    const std::uint64_t count = (size + plan_part_size - 1) / plan_part_size;
    return FakeResponse::json(200, {{"recordingId", made.recording_id},
                                    {"jobId", made.job_id},
                                    {"uploadMode", "worker-multipart"},
                                    {"uploadId", made.upload_id},
                                    {"uploadUrl", "/api/uploads/" + made.recording_id + "/raw"},
                                    {"partSizeBytes", plan_part_size},
                                    {"partCount", count}});
  });
  service_.on("POST", "/api/uploads/complete", [store](const RecordedRequest& request) {
    const json body = request.json_body();
    std::lock_guard lock(store->mutex);
    // Recorded before the lookup, so completes() also shows requests that are then answered with
    // 404.
    store->completes.push_back(body);
    const std::string recording_id = body.is_object() ? body.value("recordingId", "") : "";
    // The map is keyed by local id while the request names the recording id, hence the search
    // through its values.
    for (const auto& [local_id, made] : store->by_local_id) {
      if (made.recording_id == recording_id) {
        return FakeResponse::json(200, {{"ok", true}, {"jobId", made.job_id}, {"recordingId", made.recording_id}});
      }
    }
    return FakeResponse::json(404, {{"error", "unknown_upload"}});
  });
}

UploadService::Recording UploadService::expect_recording(const std::string& local_id, std::string upload_id,
                                                         std::optional<std::uint64_t> part_size) {
  Recording made{*uuid_v4(), *uuid_v4(), std::move(upload_id)};
  auto store = store_;
  {
    std::lock_guard lock(store_->mutex);
    store_->by_local_id[local_id] = made;
    if (part_size) store_->part_sizes[local_id] = *part_size;
  }
  // `made` is captured by value, as the handler outlives this call.
  service_.on("PUT", "/api/uploads/" + made.recording_id + "/raw", [store, made](const RecordedRequest& request) {
    // The part is hashed and filled in before the lock is taken, so parts sent in parallel do not
    // wait for each other's SHA-256.
    ReceivedPart part;
    // Without a partNumber in the query the number stays 0; one that does not start with a number
    // makes std::stoul throw.
    for (const auto& [name, value] : form_decode(request.query)) {
      if (name == "partNumber") part.number = static_cast<std::uint32_t>(std::stoul(value));
    }
    part.bytes = request.body.size();
    part.sha256 = sha256_hex(request.body);
    part.query = request.query;
    part.content_length = request.header("Content-Length");
    part.content_length_headers = request.header_count("Content-Length");
    part.had_expect = request.header("Expect").has_value();
    part.transfer_encoding = request.header("Transfer-Encoding");
    part.authorization = request.header("Authorization").value_or("");
    std::lock_guard lock(store->mutex);
    // Recorded before the answer is chosen, so a part refused by a script and sent again appears
    // twice in parts(), in order of arrival.
    store->parts[made.recording_id].push_back(part);
    auto& script = store->scripted[made.recording_id];
    // A scripted reply returns early and leaves the queued holds alone: after one scripted 503 and
    // one hold, the first request gets the 503 and the second is the one held.
    if (!script.empty()) {
      FakeResponse next = std::move(script.front());
      script.pop_front();
      return next;
    }
    // The etag carries a space at each end, so part 3 gets " etag-3 "; the spaces are part of the
    // value.
    FakeResponse confirmed =
        FakeResponse::json(200, {{"partNumber", part.number}, {"etag", " etag-" + std::to_string(part.number) + " "}});
    if (auto& holds = store->holds[made.recording_id]; !holds.empty()) {
      // The gate travels with the response. Waiting for it here would keep the mutex and block the
      // other handlers and the test's own calls.
      confirmed.gate = std::move(holds.front());
      holds.pop_front();
    }
    return confirmed;
  });
  service_.on("PUT", "/api/recordings/" + made.recording_id + "/markers",
              [store, made](const RecordedRequest& request) {
                const json body = request.json_body();
                std::lock_guard lock(store->mutex);
                store->marker_puts.push_back(body);
                if (auto& script = store->scripted_markers[made.recording_id]; !script.empty()) {
                  FakeResponse next = std::move(script.front());
                  script.pop_front();
                  return next;
                }
                // Echoes the markers as received, or an empty array when the body has none.
                return FakeResponse::json(
                    200, {{"recordingId", made.recording_id}, {"markers", body.value("markers", json::array())}});
              });
  service_.on("GET", "/api/recordings/" + made.recording_id + "/job", [store, made](const RecordedRequest&) {
    std::lock_guard lock(store->mutex);
    ++store->job_polls;
    const auto& script = store->jobs[made.recording_id];
    json reply = {{"status", "completed"}, {"coreStatus", "ready"}};
    if (!script.empty()) {
      std::size_t& index = store->job_index[made.recording_id];
      // The last reply repeats: with two scripted replies, successive polls get 0, 1, 1, 1. The
      // script is not empty here, so size() - 1 cannot wrap around.
      reply = script[std::min(index, script.size() - 1)];
      ++index;
    }
    // Only ids that are absent are filled in, so a script can give ids of its own, even ones that
    // do not match.
    if (!reply.contains("recordingId")) reply["recordingId"] = made.recording_id;
    if (!reply.contains("jobId")) reply["jobId"] = made.job_id;
    // Stored whatever its kind, so an error reply also replaces the status remembered for the
    // progress endpoint.
    store->last_job[made.recording_id] = reply;
    FakeResponse answer = FakeResponse::json(200, reply);
    // The scripted reply is only a description in this case: the client sees the HTTP status and
    // the error code, not the other fields.
    if (reply.contains("httpStatus")) {
      const auto status = reply["httpStatus"].get<std::uint16_t>();
      answer = FakeResponse::json(status, {{"error", reply.value("error", "service_unavailable")}});
    }
    // Applied after the answer is chosen, so unlike with parts a hold delays scripted replies and
    // errors too.
    if (auto& holds = store->job_holds[made.recording_id]; !holds.empty()) {
      answer.gate = std::move(holds.front());
      holds.pop_front();
    }
    return answer;
  });
  service_.on("GET", "/api/jobs/" + made.job_id, [store, made](const RecordedRequest&) {
    json reply = {{"jobId", made.job_id}, {"recordingId", made.recording_id}, {"status", "completed"}};
    std::lock_guard lock(store->mutex);
    // Before the first job poll, and after one answered with an httpStatus, the status stays
    // "completed" and no stages are given.
    if (const auto last = store->last_job.find(made.recording_id);
        last != store->last_job.end() && !last->second.contains("httpStatus")) {
      reply["status"] = last->second.value("status", "completed");
      if (last->second.contains("stages")) reply["stages"] = last->second["stages"];
    }
    return FakeResponse::json(200, reply);
  });
  return made;
}

void UploadService::script_parts(const Recording& recording, std::vector<FakeResponse> replies) {
  std::lock_guard lock(store_->mutex);
  auto& script = store_->scripted[recording.recording_id];
  // Added behind what is already queued, so several calls make one longer script.
  for (auto& reply : replies) script.push_back(std::move(reply));
}

void UploadService::script_markers(const Recording& recording, std::vector<FakeResponse> replies) {
  std::lock_guard lock(store_->mutex);
  auto& script = store_->scripted_markers[recording.recording_id];
  for (auto& reply : replies) script.push_back(std::move(reply));
}

void UploadService::hold_next_part(const Recording& recording, std::shared_ptr<Gate> gate) {
  std::lock_guard lock(store_->mutex);
  store_->holds[recording.recording_id].push_back(std::move(gate));
}

void UploadService::hold_next_job_poll(const Recording& recording, std::shared_ptr<Gate> gate) {
  std::lock_guard lock(store_->mutex);
  store_->job_holds[recording.recording_id].push_back(std::move(gate));
}

void UploadService::script_job(const Recording& recording, std::vector<json> replies) {
  std::lock_guard lock(store_->mutex);
  // Unlike the part and marker scripts, this replaces the old script and starts again from its
  // first reply, so a test can move a job on between polls.
  store_->jobs[recording.recording_id] = std::move(replies);
  store_->job_index[recording.recording_id] = 0;
}

std::vector<ReceivedPart> UploadService::parts(const Recording& recording) const {
  std::lock_guard lock(store_->mutex);
  // find rather than operator[], so that asking about a recording without parts adds no entry.
  const auto found = store_->parts.find(recording.recording_id);
  return found == store_->parts.end() ? std::vector<ReceivedPart>{} : found->second;
}

std::vector<json> UploadService::starts() const {
  std::lock_guard lock(store_->mutex);
  // A copy made under the lock, which the test can read while requests go on changing the
  // original.
  return store_->starts;
}

std::vector<json> UploadService::completes() const {
  std::lock_guard lock(store_->mutex);
  return store_->completes;
}

std::vector<json> UploadService::marker_puts() const {
  std::lock_guard lock(store_->mutex);
  return store_->marker_puts;
}

std::size_t UploadService::job_polls() const {
  std::lock_guard lock(store_->mutex);
  return store_->job_polls;
}

}  // namespace lumivare::testing
