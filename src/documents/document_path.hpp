#pragma once
// The service's paths of one document.

#include <string>
#include <string_view>

#include "base/command_error.hpp"

namespace lumivare::documents {

// "/api/documents/{documentId}" plus `suffix` ("", "/raw", "/complete",
// "/reprocess"). A document id read back from upload-queue.json could have
// been edited into anything, so it goes into a path only when it reads as a
// UUID, and then as one escaped segment; otherwise invalid_upload_contract
// "Lumivare could not prepare this upload." and nothing may be sent.
Result<std::string> document_path(std::string_view document_id, std::string_view suffix = {});

}  // namespace lumivare::documents
