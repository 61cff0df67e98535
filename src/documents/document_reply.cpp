/*
 * Returns a reference into the given reply in either case, so the reply must outlive it.
 */
#include "documents/document_reply.hpp"

namespace lumivare::documents {

const nlohmann::json& reply_document(const nlohmann::json& reply) {
  if (reply.is_object()) {
    const auto data = reply.find("data");
    if (data != reply.end()) return *data;
  }
  return reply;
}

}  // namespace lumivare::documents
