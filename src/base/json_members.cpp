/*
 * Looks up one string member of a JSON value; the copying and comparing forms both go through the
 * pointer lookup, so they agree on what counts as present.
 */
#include "base/json_members.hpp"

namespace lumivare {

const std::string* json_string_at(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto member = value.find(name);
  if (member == value.end() || !member->is_string()) return nullptr;
  return member->get_ptr<const std::string*>();
}

std::optional<std::string> json_string_member(const nlohmann::json& value, std::string_view name) {
  const std::string* text = json_string_at(value, name);
  if (text == nullptr) return std::nullopt;
  return *text;
}

bool json_string_is(const nlohmann::json& value, std::string_view name, std::string_view text) {
  const std::string* found = json_string_at(value, name);
  // An absent member matches no text, not even an empty one.
  return found != nullptr && *found == text;
}

}  // namespace lumivare
