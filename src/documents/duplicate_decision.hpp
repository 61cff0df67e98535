#pragma once
// The user's decision on a document the service already holds: keep the
// upload as another copy (confirm) or delete its unprocessed cloud draft
// and drop the job (decline). While either talks to the service the job is
// claimed through `active`, so no retry, removal or second decision starts.

#include <memory>
#include <string>

#include "base/command_error.hpp"
#include "core/command_handles.hpp"
#include "documents/upload_job.hpp"
#include "runtime/runtime.hpp"
#include "service/session_access.hpp"

namespace lumivare::documents {

class DocumentUploads;

// Claims the account's job `job_id` when it waits for the decision and no
// one holds it: upload_not_found, confirmation_unavailable.
runtime::Task<Result<UploadJob>> require_duplicate_confirmation(DocumentUploads& documents, std::string job_id,
                                                                const service::SessionIdentity& identity);

runtime::Task<Result<void>> document_upload_confirm_duplicate(shell::AppHandle* app, AppState& state,
                                                              DocumentUploads& documents, std::string job_id);
runtime::Task<Result<void>> document_upload_decline_duplicate(shell::AppHandle* app, AppState& state,
                                                              DocumentUploads& documents, std::string job_id);

// Deletes the job's cloud draft only while it still is this user's
// unprocessed draft; a draft already gone (404) counts as deleted. Does not
// touch the job list.
runtime::Task<Result<void>> delete_unprocessed_draft(AppState& state, UploadJob job, service::SessionIdentity identity);

}  // namespace lumivare::documents
