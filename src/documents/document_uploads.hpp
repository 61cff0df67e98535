#pragma once
// The document uploads' manager: the persisted job list and the path of its
// file, the picked files, when the jobs were last refreshed from the
// service, and the workers' time limits. Start-up makes it once and hands it
// to the document commands, which hand it to the workers they start. Its
// state is reached only through its members, which take its locks.
//
// Lock order. Its three plain mutexes are taken after AppState's
// account_lock and the session slot's session_lock, held only for short,
// non-waiting work (a save of upload-queue.json included) and never across
// an await. The picked files come before the jobs (a start turns picks
// into jobs holding both); the last refresh is taken alone.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/guarded.hpp"
#include "documents/picked_file.hpp"
#include "documents/upload_job.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::documents {

// The worker's time limits; tests shorten them.
struct WorkerLimits {
  // The whole clean-up of a cancelled job's cloud draft.
  std::chrono::milliseconds draft_cleanup{std::chrono::seconds(10)};
  // The raw upload of the file, from connecting to the reply.
  std::chrono::milliseconds raw_upload{std::chrono::seconds(600)};
};

using PickedFiles = std::map<std::string, PickedFile>;

struct DocumentUploadsTestAccess;

class DocumentUploads {
 public:
  // `queue_writes`: what every save of the queue hands the atomic writer (the
  // program's own steps, or a test's failing ones).
  explicit DocumentUploads(AtomicWriteSeams queue_writes = {}) : queue_writes_(std::move(queue_writes)) {}
  DocumentUploads(const DocumentUploads&) = delete;
  DocumentUploads& operator=(const DocumentUploads&) = delete;

  // The queue's file and its jobs, given once before any command runs.
  void load(std::filesystem::path queue_path, std::vector<UploadJob> jobs);
  // upload-queue.json, written after every change of the jobs.
  const std::filesystem::path& queue_path() const noexcept { return queue_path_; }
  // save_upload_queue into the queue's file, through the manager's own
  // write seams; callers hold the jobs' lock (in change_jobs).
  Result<void> save_queue(const std::vector<UploadJob>& jobs) const;

  // Runs `change` (std::vector<UploadJob>&) -> Result<...> under the jobs'
  // lock: a check and a change (a save of the queue included) that nothing
  // comes between. A poisoned lock is native_state_unavailable.
  template <class Change>
  std::invoke_result_t<Change&, std::vector<UploadJob>&> change_jobs(Change&& change) {
    auto jobs = jobs_.lock_or_error();
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    return change(**jobs);
  }

  // Runs `change` (PickedFiles&) -> Result<...> under the picked files'
  // lock; it may call change_jobs (the jobs come after the picks).
  template <class Change>
  std::invoke_result_t<Change&, PickedFiles&> change_picked_files(Change&& change) {
    auto picked = picked_files_.lock_or_error();
    if (!picked) return std::unexpected(std::move(picked.error()));
    return change(**picked);
  }

  // Whether a listing at `now` refreshes the processing jobs
  // (take_refresh_turn on the last refresh, which it then moves to `now`).
  Result<bool> take_refresh_turn(std::chrono::steady_clock::time_point now);

  // Read by every worker; a test shortens them before the first starts.
  const WorkerLimits& worker_limits() const noexcept { return worker_limits_; }
  void set_worker_limits(WorkerLimits limits) noexcept { worker_limits_ = limits; }

 private:
  friend struct DocumentUploadsTestAccess;  // tests move the last refresh back

  // 60 seconds before now, so that the first document_upload_jobs call
  // refreshes. Right after boot the monotonic clock may be younger than 60 s;
  // its epoch is then the earliest instant, which is still far enough back.
  static std::chrono::steady_clock::time_point initial_document_refresh() {
    const auto now = std::chrono::steady_clock::now();
    const auto back = std::chrono::seconds(60);
    return now.time_since_epoch() > back ? now - back : std::chrono::steady_clock::time_point{};
  }

  // Set with the jobs by load, before any command runs.
  std::filesystem::path queue_path_;
  AtomicWriteSeams queue_writes_;
  Guarded<std::vector<UploadJob>> jobs_;
  // From a picked file's id to the file; emptied by a sign-out.
  Guarded<PickedFiles> picked_files_;
  Guarded<std::chrono::steady_clock::time_point> last_refresh_{initial_document_refresh()};
  WorkerLimits worker_limits_{};
};

// Gives `documents` the queue's path and `jobs` (no picked file) and joins
// the removal of every picked file, when the user signs out, to AppState's
// session_end. Start-up calls it once, before any command runs.
void load_document_uploads(AppState& state, const std::shared_ptr<DocumentUploads>& documents,
                           std::filesystem::path queue_path, std::vector<UploadJob> jobs);

}  // namespace lumivare::documents
