#pragma once
// The document uploads' manager: the persisted job list and the path of its
// file, the picked files, when the jobs were last refreshed from the
// service, and the workers' time limits. Start-up makes it once and hands it
// to the document commands, which hand it to the workers they start. Each
// guarded part is behind its own plain mutex, held only for short,
// non-waiting work and never across an await.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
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

struct DocumentUploads {
  // upload-queue.json, written after every change of the jobs. Set with
  // the jobs by load_document_uploads, before any command runs.
  std::filesystem::path upload_queue_path;
  // What every save of the queue hands the atomic writer: the program's own
  // steps, or a test's failing ones.
  AtomicWriteSeams upload_queue_writes;
  Guarded<std::vector<UploadJob>> upload_jobs;
  // From a picked file's id to the file; emptied by a sign-out.
  Guarded<std::map<std::string, PickedFile>> picked_files;
  Guarded<std::chrono::steady_clock::time_point> last_document_refresh{initial_document_refresh()};
  // Read by every worker; set before the first worker starts.
  WorkerLimits worker_limits{};

  // 60 seconds before now, so that the first document_upload_jobs call
  // refreshes. Right after boot the monotonic clock may be younger than 60 s;
  // its epoch is then the earliest instant, which is still far enough back.
  static std::chrono::steady_clock::time_point initial_document_refresh() {
    const auto now = std::chrono::steady_clock::now();
    const auto back = std::chrono::seconds(60);
    return now.time_since_epoch() > back ? now - back : std::chrono::steady_clock::time_point{};
  }
};

// Gives `documents` the queue's path and `jobs` (no picked file) and joins
// the removal of every picked file, when the user signs out, to AppState's
// session_end. Start-up calls it once, before any command runs.
void load_document_uploads(AppState& state, const std::shared_ptr<DocumentUploads>& documents,
                           std::filesystem::path queue_path, std::vector<UploadJob> jobs);

// save_upload_queue into the documents' own upload-queue.json, through their
// own write seams.
Result<void> save_document_queue(const DocumentUploads& documents, const std::vector<UploadJob>& jobs);

}  // namespace lumivare::documents
