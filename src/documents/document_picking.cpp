/*
 * Carries files from the user's choice to queued uploads in two commands that meet in the
 * manager's map of picked files. The first checks each chosen path and stores it under a new UUID,
 * marked with the session's account and user. The second looks those ids up, builds jobs, saves
 * the queue, erases the picks and starts the workers. Both check the role, then the session,
 * before anything else, and change the map inside change_picked_files on a blocking job.
 */
#include "documents/document_picking.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <utility>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "base/text.hpp"
#include "core/app_state.hpp"
#include "documents/document_uploads.hpp"
#include "documents/upload_access.hpp"
#include "documents/upload_errors.hpp"
#include "documents/upload_worker.hpp"
#include "runtime/channel.hpp"
#include "service/commands/api_request.hpp"
#include "shell/file_dialog.hpp"

namespace lumivare::documents {
namespace {

struct AcceptedType {
  std::string_view extension;
  std::uint64_t max_bytes;
  std::string_view mime;
};

// In the dialog filter's order.
constexpr std::array<AcceptedType, 4> kAcceptedTypes{{
    {"pdf", 26'214'400, "application/pdf"},
    {"docx", 5'242'880, "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"md", 512'000, "text/markdown"},
    {"markdown", 512'000, "text/markdown"},
}};

// Takes the extension without its dot, in any letter case. The pointer leads into the constant
// table, so it stays valid for the whole run; null means the type is not accepted.
const AcceptedType* accepted_type(std::string_view extension) {
  const std::string lower = ascii_lowercase(extension);
  for (const AcceptedType& type : kAcceptedTypes) {
    if (type.extension == lower) return &type;
  }
  return nullptr;
}

Result<std::string> new_identifier() {
  auto id = uuid_v4();
  if (!id) return fail(lumivare::errors::native_state_unavailable);
  return std::move(*id);
}

}  // namespace

std::string case_insensitive_glob(std::string_view extension) {
  std::string glob = "*.";
  for (const char c : extension) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter) {
      glob += c;
      continue;
    }
    // In ASCII the two cases of a letter differ only in bit 0x20, so setting it turns 'P' (0x50)
    // into 'p' (0x70) and leaves 'p' as it is.
    const char lower = static_cast<char>(c | 0x20);
    glob += '[';
    glob += lower;
    glob += static_cast<char>(lower - 'a' + 'A');
    glob += ']';
  }
  return glob;
}

DocumentDialog native_document_dialog() {
  return [](shell::AppHandle* app) -> runtime::Task<Result<ChosenDocuments>> {
    if (app == nullptr) co_return fail(lumivare::errors::native_state_unavailable);
    shell::OpenFilesDialog dialog{"Upload documents to Lumivare", "Documents", {}};
    for (const AcceptedType& type : kAcceptedTypes) dialog.patterns.push_back(case_insensitive_glob(type.extension));
    // The answer comes on the main thread; the command waits for it here
    // without holding a thread or a lock.
    auto answer = std::make_shared<runtime::BoundedChannel<Result<ChosenDocuments>>>(1);
    // The callback and this coroutine each hold the channel, so it lives until both are done with
    // it; one slot is enough for the one answer.
    shell::show_open_files_dialog(*app, std::move(dialog), [answer](shell::ShellResult<shell::ChosenFiles> chosen) {
      if (chosen) {
        (void)answer->try_send(Result<ChosenDocuments>(std::move(*chosen)));
      } else {
        (void)answer->try_send(Result<ChosenDocuments>(fail(lumivare::errors::native_state_unavailable)));
      }
    });
    auto received = co_await answer->receive();
    if (!received) co_return fail(lumivare::errors::native_state_unavailable);
    co_return std::move(*received);
  };
}

Result<CheckedDocument> check_picked_document(const std::string& path) {
  // A path that is not UTF-8 text could never be written to the queue
  // file, so the job would never save: refused here, where the user can
  // still pick another file.
  if (!is_valid_utf8(path)) return fail(upload_errors::file_unavailable_pick);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return fail(upload_errors::file_unavailable_pick);
  const std::filesystem::path location(path);
  // extension() keeps the dot, so "report.PDF" gives ".PDF" and then "PDF". A file named just
  // ".pdf" has no extension by this rule and "notes." has only the dot; both end with no type and
  // are refused. The view points into extension_text, which must outlive it.
  const std::string extension_text = location.extension().string();
  const std::string_view extension =
      extension_text.empty() ? std::string_view() : std::string_view(extension_text).substr(1);
  const AcceptedType* type = extension.empty() ? nullptr : accepted_type(extension);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // The limit itself is allowed: a pdf of 26,214,400 bytes passes, one byte more does not. Since
  // stat follows links, type and size are the target's, while name and extension come from the
  // chosen path.
  if (!S_ISREG(status.st_mode) || size == 0 || type == nullptr || size > type->max_bytes) {
    return fail(upload_errors::file_size_invalid);
  }
  return CheckedDocument{location.filename().string(), std::string(type->mime), size};
}

// The outer type needs no check of its own: an array's items carry their indexes as keys, so a
// filled one ends as unknown field `0`, and null has no items, so it ends as missing `fileIds`.
std::expected<UploadRequest, std::string> read_upload_request(const nlohmann::json& value) {
  UploadRequest request;
  bool has_files = false;
  for (const auto& [key, member] : value.items()) {
    if (key == "fileIds") {
      if (!member.is_array()) return std::unexpected(std::string("fileIds must be an array of strings"));
      for (const auto& id : member) {
        if (!id.is_string()) return std::unexpected(std::string("fileIds must be an array of strings"));
        request.fileIds.push_back(id.get<std::string>());
      }
      // Presence is tracked apart from content: an empty list is well formed here and refused
      // later as selection_invalid, while an absent member fails below.
      has_files = true;
    } else if (key == "projectId") {
      if (member.is_string()) {
        request.projectId = member.get<std::string>();
      } else if (!member.is_null()) {
        return std::unexpected(std::string("projectId must be a string or null"));
      }
    } else {
      return std::unexpected("unknown field `" + key + "`");
    }
  }
  if (!has_files) return std::unexpected(std::string("missing field `fileIds`"));
  return request;
}

runtime::Task<Result<nlohmann::json>> document_pick_files(shell::AppHandle* app, AppState& state,
                                                          DocumentUploads& documents, const DocumentDialog& dialog) {
  if (auto role = co_await require_upload_role(state); !role) co_return pass_on(role);
  // The session is read once, before the dialog opens, and marks every pick. If another user is
  // signed in by the time the upload starts, document_upload_start refuses these picks with
  // file_owner_mismatch.
  auto session = co_await require_upload_session(state);
  if (!session) co_return pass_on(session);

  auto chosen = co_await dialog(app);
  if (!chosen) co_return fail(lumivare::errors::native_state_unavailable);
  // Items past the tenth are dropped without an error: of 12 chosen files the first 10 go on.
  if (chosen->size() > kMaxPickedFiles) chosen->resize(kMaxPickedFiles);

  auto pick = [&session, &chosen](PickedFiles& picked) -> Result<nlohmann::json> {
    // Made an array at once, so that a cancelled dialog answers with [] and not null.
    nlohmann::json reply = nlohmann::json::array();
    for (const auto& location : *chosen) {
      if (!location) return fail(upload_errors::file_unavailable_pick);
      auto checked = check_picked_document(*location);
      if (!checked) return pass_on(checked);
      auto id = new_identifier();
      if (!id) return pass_on(id);
      nlohmann::json entry = nlohmann::json::object();
      entry["id"] = *id;
      entry["mimeType"] = checked->mime;
      entry["name"] = checked->name;
      entry["size"] = checked->size;
      reply.push_back(std::move(entry));
      picked[*id] =
          PickedFile{*location, checked->name, checked->mime, session->accountId, session->userId, checked->size};
    }
    return reply;
  };
  auto checks = [&documents, &pick] { return documents.change_picked_files(pick); };
  // Metadata reads only, but of files the user chose: kept off the
  // run time's workers.
  co_return co_await runtime::run_blocking(std::move(checks));
}

void prune_finished_jobs(std::vector<UploadJob>& jobs) {
  std::size_t finished = 0;
  std::vector<bool> drop(jobs.size(), false);
  // New jobs are appended, so walking from the end counts the newest first: with 53 finished jobs
  // the three nearest the front are marked. The test comes before the decrement, so an empty list
  // never wraps the unsigned index.
  for (std::size_t i = jobs.size(); i-- > 0;) {
    const UploadJob& job = jobs[i];
    // An active job is neither counted nor dropped, even when its state already reads cancelled.
    if (job.active || (job.state != job_state::ready && job.state != job_state::cancelled)) continue;
    if (++finished > kFinishedJobsKept) drop[i] = true;
  }
  std::size_t index = 0;
  // The predicate sees the jobs in order, which keeps `index` in step with `drop`. It is captured
  // by reference so that copies of the predicate made inside the algorithm share one count.
  std::erase_if(jobs, [&](const UploadJob&) { return drop[index++]; });
}

runtime::Task<Result<nlohmann::json>> document_upload_start(shell::AppHandle* app, std::shared_ptr<AppState> state,
                                                            std::shared_ptr<DocumentUploads> documents,
                                                            UploadRequest request) {
  if (auto role = co_await require_upload_role(*state); !role) co_return pass_on(role);
  auto session = co_await require_upload_session(*state);
  if (!session) co_return pass_on(session);
  if (request.fileIds.empty() || request.fileIds.size() > kMaxPickedFiles)
    co_return fail(upload_errors::selection_invalid);
  if (request.projectId && !is_uuid_text(*request.projectId)) co_return fail(upload_errors::project_invalid);

  // The picked files first, the job list inside them: the manager's order.
  // Both are held across the save, so the step runs as one blocking job.
  auto turn_into_jobs = [&documents, &session, &request](PickedFiles& picked) -> Result<std::vector<UploadJob>> {
    // All jobs are built here before the queue is touched, so one expired or foreign id refuses
    // the whole request, with no job queued and no pick erased.
    std::vector<UploadJob> created;
    for (const std::string& file_id : request.fileIds) {
      const auto found = picked.find(file_id);
      if (found == picked.end()) return fail(upload_errors::file_selection_expired);
      const PickedFile& file = found->second;
      if (file.accountId != session->accountId || file.userId != session->userId) {
        return fail(upload_errors::file_owner_mismatch);
      }
      auto id = new_identifier();
      if (!id) return pass_on(id);
      UploadJob job;
      job.id = std::move(*id);
      job.fileId = file_id;
      job.name = file.name;
      job.state = job_state::queued;
      job.projectId = request.projectId;
      job.totalBytes = file.size;
      job.path = file.path;
      job.accountId = session->accountId;
      job.userId = session->userId;
      job.mime = file.mime;
      created.push_back(std::move(job));
    }

    auto queued = documents->change_jobs([&documents, &created](std::vector<UploadJob>& jobs) -> Result<void> {
      // Pruning comes before the limit so that old finished jobs do not block new ones: 200 jobs
      // with 60 finished shrink to 190, and ten more then make exactly 200, which is allowed.
      prune_finished_jobs(jobs);
      if (jobs.size() + created.size() > kMaxQueuedJobs) return fail(upload_errors::queue_full);
      // Taken after pruning, so that cutting back to it removes just the jobs appended below.
      const std::size_t before = jobs.size();
      // Clones go into the queue because `created` is still needed to erase the picks, build the
      // reply and start the workers.
      for (const UploadJob& job : created) jobs.push_back(clone_upload_job(job));
      if (auto saved = documents->save_queue(jobs); !saved) {
        // Jobs that were never saved would sit "queued" with no worker, and
        // neither retry nor removal accepts a queued job: they go, and the
        // picks stay so that the user can simply start again.
        jobs.resize(before);
        return pass_on(saved);
      }
      return {};
    });
    if (!queued) return pass_on(queued);
    // Reached only once the queue is saved. From here the ids are spent: starting again with one
    // of them gives file_selection_expired.
    for (const UploadJob& job : created) picked.erase(job.fileId);
    return created;
  };
  auto queue = [&documents, &turn_into_jobs] { return documents->change_picked_files(turn_into_jobs); };
  auto created = co_await runtime::run_blocking(std::move(queue));
  if (!created) co_return pass_on(created);

  // Built from this coroutine's own copies, so the reply shows each job as queued, however far its
  // worker gets meanwhile.
  nlohmann::json reply = nlohmann::json::array();
  for (const UploadJob& job : *created) reply.push_back(upload_job_view(job));
  // Workers start only after the step above has ended, when their jobs are in the saved queue. The
  // references captured here stay valid because this coroutine waits for the blocking job.
  auto start = [app, &state, &documents, &created] {
    for (const UploadJob& job : *created) start_upload_job(app, state, documents, job.id);
  };
  co_await runtime::run_blocking(std::move(start));
  co_return reply;
}

}  // namespace lumivare::documents
