#pragma once
// One worker per queued document job: waits for an upload permit (shared
// with the recording uploads), checks the file, obtains or reconciles the
// service's draft, streams the file, completes the document and records
// every step in the job.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "base/count_hold.hpp"
#include "documents/document_uploads.hpp"
#include "documents/upload_job.hpp"
#include "runtime/runtime.hpp"
#include "service/session_access.hpp"

namespace lumivare {
struct AppState;
namespace shell {
class AppHandle;
}
}  // namespace lumivare

namespace lumivare::documents {

// Counts the worker among the running uploads, marks the job active (saved,
// signalled) and spawns its worker, which runs detached. Never fails
// towards the caller: the worker is spawned even when the job is missing
// or the save failed, and then only gives the count back.
void start_upload_job(shell::AppHandle* app, std::shared_ptr<AppState> state,
                      std::shared_ptr<DocumentUploads> documents, std::string job_id);

// The worker itself; all outcomes are written into the job. It gives
// `counted`, the worker's count among the running uploads, back in its last steps.
runtime::Task<void> run_document_upload(shell::AppHandle* app, std::shared_ptr<AppState> state,
                                        std::shared_ptr<DocumentUploads> documents, std::string job_id,
                                        CountHold counted);

// The name sent to presign: the stem cut so that stem and extension take
// at most 240 UTF-16 code units, "Document" for a stem left empty or blank.
std::string presign_filename(std::string_view name);

// The presign body: contentType, filename, projectId (when set), sizeBytes.
nlohmann::json presign_body(const UploadJob& job);

// The checked document id of a presign reply: invalid_upload_contract when
// it is missing or the destination is not ours, native_state_unavailable
// when the id is not a UUID.
Result<std::string> check_presign_reply(const nlohmann::json& reply);

// What reconciling an existing draft decided from the service's document.
enum class Reconcile { processing_failed, settled, complete_only, upload };
Reconcile reconcile_decision(const nlohmann::json& document);

}  // namespace lumivare::documents
