#pragma once
// One document upload job, and the persisted queue upload-queue.json that
// holds the jobs of every account that used this computer, in queueing
// order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/atomic_file.hpp"
#include "base/command_error.hpp"
#include "runtime/cancellation.hpp"

namespace lumivare::documents {

// The state words of a job. A word outside this set read from the file is
// kept, shown and saved unchanged.
namespace job_state {
inline constexpr std::string_view queued = "queued";
inline constexpr std::string_view uploading = "uploading";
inline constexpr std::string_view finalizing = "finalizing";
inline constexpr std::string_view processing = "processing";
inline constexpr std::string_view ready = "ready";
inline constexpr std::string_view processing_failed = "processing_failed";
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view duplicate_confirmation_required = "duplicate_confirmation_required";
}  // namespace job_state

struct UploadJob {
  // Persisted, in this order.
  std::string id;
  std::string fileId;
  std::string name;
  std::string state;
  std::optional<std::string> documentId;
  std::optional<std::string> projectId;
  std::uint64_t totalBytes = 0;
  std::uint64_t sentBytes = 0;
  std::optional<std::string> error;
  std::string path;
  std::string accountId;
  std::string userId;
  std::string mime;
  // Memory only. A copy of a job shares its cancellation token.
  bool active = false;
  runtime::CancellationToken cancelToken;
};

inline constexpr std::string_view kInterruptedUploadMessage =
    "The application closed before the upload was confirmed. Retry to reconcile this document.";

inline constexpr ErrorText queue_unavailable{
    "queue_unavailable",
    "The upload queue could not be read. Repair access to the application folder before continuing."};
inline constexpr ErrorText queue_invalid{
    "queue_invalid",
    "The upload queue is damaged. Preserve the application folder and contact support before attempting recovery."};

// The queue's compact text: one array of every job, each with its thirteen
// persisted members in declared order, absent optionals written as null.
// Fails with native_state_unavailable when a job holds text that is not
// valid UTF-8 (a path from an odd file system); nothing is then written.
Result<std::string> encode_upload_queue(const std::vector<UploadJob>& jobs);

// Parses the queue's text strictly; each job gets a fresh cancellation
// token and active false. Fails with queue_invalid.
Result<std::vector<UploadJob>> parse_upload_queue(std::string_view text);

// Reads upload-queue.json at start-up: a missing file is an empty queue,
// an unreadable one queue_unavailable, a damaged one queue_invalid. Jobs
// interrupted by the last exit ("queued", "uploading", "finalizing") are
// moved to "error" in memory only; the file is left as it is.
Result<std::vector<UploadJob>> load_upload_queue(const std::filesystem::path& queue_path);

// Moves the jobs a restart interrupted to "error" with the restart notice.
void repair_interrupted_jobs(std::vector<UploadJob>& jobs);

// Writes the whole list with write_json_atomically. The caller holds the
// list's lock so saves never interleave, and sends desktop:uploads itself
// after a successful save where that is due.
Result<void> save_upload_queue(const std::filesystem::path& queue_path, const std::vector<UploadJob>& jobs,
                               const AtomicWriteSeams& seams = {});

// What the web interface sees of a job (members sorted by name).
nlohmann::json upload_job_view(const UploadJob& job);

bool job_matches_account(const UploadJob& job, std::string_view account_id, std::string_view user_id);

// Removes every job with that id, whatever its account, keeping the order
// of the others.
void remove_upload_job(std::vector<UploadJob>& jobs, std::string_view job_id);

// A full copy sharing the job's cancellation token.
inline UploadJob clone_upload_job(const UploadJob& job) { return job; }

}  // namespace lumivare::documents
