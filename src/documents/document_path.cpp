/*
 * Builds a document's service path, checking the id before any text is joined; an empty suffix
 * gives the path of the document itself.
 */
#include "documents/document_path.hpp"

#include "base/crypto.hpp"
#include "documents/upload_errors.hpp"
#include "service/api_url.hpp"

namespace lumivare::documents {

Result<std::string> document_path(std::string_view document_id, std::string_view suffix) {
  if (!is_uuid_text(document_id)) return fail(upload_errors::invalid_upload_contract_prepare);
  std::string path = "/api/documents/" + service::api_path_segment(document_id);
  path += suffix;
  return path;
}

}  // namespace lumivare::documents
