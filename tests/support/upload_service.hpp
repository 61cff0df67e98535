#pragma once
// The recording upload's endpoints on the fake service, with state: start
// gives a plan, each part is checked and counted (its size, SHA-256 and
// headers kept, not its bytes), complete checks the parts, the markers PUT
// echoes what it got, and the job endpoints answer a script of replies.
// Each part request may be answered from a script first (for 503s, 401s,
// a hang) before the normal confirmation, and confirmations may be held.
// The job progress endpoint answers with the status and stages of the last
// job status reply, as a service does while one job runs.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service.hpp"

namespace lumivare::testing {

struct ReceivedPart {
  std::uint32_t number = 0;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::string query;
  std::optional<std::string> content_length;
  std::size_t content_length_headers = 0;
  bool had_expect = false;
  std::optional<std::string> transfer_encoding;
  std::string authorization;
};

class UploadService {
 public:
  struct Recording {
    std::string recording_id;
    std::string job_id;
    std::string upload_id;
  };

  UploadService(FakeService& service, std::uint64_t part_size = 5'242'880);

  // Routes for the recording the program will start for `local_id`; the
  // service's ids are fixed here so that paths are known up front. Its plan
  // uses `part_size` when given, else the service's.
  Recording expect_recording(const std::string& local_id, std::string upload_id = "up/1+2 &x=y",
                             std::optional<std::uint64_t> part_size = std::nullopt);

  // Replies given to part requests before the normal answer, in turn.
  void script_parts(const Recording& recording, std::vector<FakeResponse> replies);
  // Replies given to markers PUTs before the normal echo, in turn.
  void script_markers(const Recording& recording, std::vector<FakeResponse> replies);
  // The next normal part confirmation waits until `gate` opens (the part's
  // body is read whole first, so the part stays in flight).
  void hold_next_part(const Recording& recording, std::shared_ptr<Gate> gate);
  // Replies to the job status GET, in turn (the last repeats); by default
  // {"status": "completed", "coreStatus": "ready"} with the plan's ids. A
  // reply with "httpStatus" is answered with that status and its "error"
  // code (service_unavailable when it has none).
  void script_job(const Recording& recording, std::vector<nlohmann::json> replies);
  // The next job status reply waits until `gate` opens.
  void hold_next_job_poll(const Recording& recording, std::shared_ptr<Gate> gate);

  std::vector<ReceivedPart> parts(const Recording& recording) const;
  std::vector<nlohmann::json> starts() const;
  std::vector<nlohmann::json> completes() const;
  std::vector<nlohmann::json> marker_puts() const;
  std::size_t job_polls() const;

 private:
  struct Store;
  FakeService& service_;
  std::shared_ptr<Store> store_;
};

}  // namespace lumivare::testing
