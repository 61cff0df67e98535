#pragma once
// How the service's document replies are read: the document sits in the
// member "data" of some replies and is the reply itself in others.

#include <nlohmann/json.hpp>

namespace lumivare::documents {

// The document of a reply: its member "data" when it has one, else the
// reply itself.
const nlohmann::json& reply_document(const nlohmann::json& reply);

}  // namespace lumivare::documents
