#pragma once
// One worker per queued document job: waits for an upload permit (shared
// with the recording uploads), checks the file, obtains or reconciles the
// service's draft, streams the file, completes the document and records
// every step in the job.

#include <memory>
#include <string>

#include "base/command_error.hpp"
#include "base/count_hold.hpp"
#include "core/command_handles.hpp"
#include "documents/document_uploads.hpp"
#include "documents/upload_job.hpp"
#include "runtime/runtime.hpp"
#include "service/session_access.hpp"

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

}  // namespace lumivare::documents
