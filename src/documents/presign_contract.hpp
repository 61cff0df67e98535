#pragma once
// What the service's document drafts ask of us, apart from sending: the
// presign body and the name it carries, the checks of the presign reply,
// and what an existing draft's state leaves to do. The worker sends the
// requests; these only shape and judge them, so they are tested on their own.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "documents/upload_job.hpp"

namespace lumivare::documents {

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
