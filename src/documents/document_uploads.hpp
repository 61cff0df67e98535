#pragma once
// The document uploads' object in AppState: the persisted job list and the
// path of its file, the picked files, and when the jobs were last
// refreshed from the service. Each is behind its own plain mutex, held only
// for short, non-waiting work and never across an await.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "documents/picked_file.hpp"
#include "documents/upload_job.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::documents {

struct DocumentUploads {
  DocumentUploads(std::filesystem::path queue_path, std::vector<UploadJob> jobs)
      : upload_queue_path(std::move(queue_path)), upload_jobs(std::move(jobs)) {}

  // upload-queue.json, written after every change of the jobs.
  std::filesystem::path upload_queue_path;
  Guarded<std::vector<UploadJob>> upload_jobs;
  // From a picked file's id to the file; emptied by a sign-out.
  Guarded<std::map<std::string, PickedFile>> picked_files;
  Guarded<std::chrono::steady_clock::time_point> last_document_refresh{initial_document_refresh()};

  // 60 seconds before now, so that the first document_upload_jobs call
  // refreshes. Right after boot the monotonic clock may be younger than 60 s;
  // its epoch is then the earliest instant, which is still far enough back.
  static std::chrono::steady_clock::time_point initial_document_refresh() {
    const auto now = std::chrono::steady_clock::now();
    const auto back = std::chrono::seconds(60);
    return now.time_since_epoch() > back ? now - back : std::chrono::steady_clock::time_point{};
  }
};

// Adds the document uploads' object, holding `jobs` and no picked file, to
// AppState and joins the removal of every picked file, when the user signs
// out, to AppState's session_end. Start-up calls it once, before any
// command runs.
void install_document_uploads(AppState& state, std::filesystem::path queue_path, std::vector<UploadJob> jobs);

// AppState's document uploads. Their absence is fatal: start-up installs
// them before any command runs.
DocumentUploads& documents_of(AppState& state);

}  // namespace lumivare::documents
