/*
 * Shapes the request for an upload destination and judges what comes back. presign_body puts the
 * job's fields in a JSON object and passes the name through presign_filename; check_presign_reply
 * accepts one form of destination and yields the document id. reconcile_decision then reads a
 * description of that document and picks the step that is still needed. The functions share no
 * state.
 */
#include "documents/presign_contract.hpp"

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/json_members.hpp"
#include "base/text.hpp"
#include "documents/document_reply.hpp"
#include "documents/upload_errors.hpp"

namespace lumivare::documents {
namespace {

constexpr std::size_t kPresignNameUnits = 240;

}  // namespace

std::string presign_filename(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  const std::size_t extension_units = utf16_length(extension);
  std::string kept;
  // The extension is counted first and is not cut: ".pdf" uses 4 units, which leaves 236 for the
  // stem.
  std::size_t units = extension_units;
  for (std::size_t pos = 0; pos < stem.size();) {
    const Utf8Scalar scalar = decode_utf8_scalar(stem, pos);
    const std::size_t width = scalar.value > 0xFFFF ? 2 : 1;
    // A scalar above 0xFFFF needs a surrogate pair. With 239 units used it would reach 241, so it
    // is dropped whole instead of being split.
    if (units + width > kPresignNameUnits) break;
    units += width;
    kept.append(stem.substr(pos, scalar.length));
    pos += scalar.length;
  }
  const bool blank = kept.find_first_not_of(" \t\n\v\f\r") == std::string::npos;
  if (blank) kept = "Document";
  kept.append(extension);
  return kept;
}

nlohmann::json presign_body(const UploadJob& job) {
  nlohmann::json body = nlohmann::json::object();
  body["contentType"] = job.mime;
  body["filename"] = presign_filename(job.name);
  if (job.projectId) body["projectId"] = *job.projectId;
  body["sizeBytes"] = job.totalBytes;
  return body;
}

Result<std::string> check_presign_reply(const nlohmann::json& reply) {
  const nlohmann::json& document = reply_document(reply);
  const auto document_id = json_string_member(document, "documentId");
  if (!document_id) return fail(upload_errors::invalid_upload_contract_prepare);
  if (!is_uuid_text(*document_id)) return fail(lumivare::errors::native_state_unavailable);
  // The URL has to carry the id checked above, so a reply about one document cannot name the
  // destination of another.
  if (!json_string_is(document, "uploadMode", "worker-proxy") ||
      !json_string_is(document, "uploadUrl", "/api/documents/" + *document_id + "/raw")) {
    return fail(upload_errors::invalid_upload_contract_destination);
  }
  return *document_id;
}

Reconcile reconcile_decision(const nlohmann::json& document) {
  if (json_string_is(document, "status", "error") || json_string_is(document, "status", "failed")) {
    return Reconcile::processing_failed;
  }
  if (json_string_is(document, "status", "processing") || json_string_is(document, "status", "ready")) {
    return Reconcile::settled;
  }
  // The snake-case member wins whenever it is present, even when it holds null; the other spelling
  // is then not looked at.
  const bool has_snake = document.is_object() && document.contains("upload_state");
  const std::string_view member = has_snake ? "upload_state" : "uploadState";
  if (json_string_is(document, member, "uploaded") || json_string_is(document, member, "complete")) {
    return Reconcile::complete_only;
  }
  // A missing or unknown state also ends here, so the file is sent.
  return Reconcile::upload;
}

}  // namespace lumivare::documents
