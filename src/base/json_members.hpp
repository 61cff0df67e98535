#pragma once
// Lenient lookups of one string member, for the replies of the service and
// the arguments of the page where a member that is absent, of another type,
// or inside a value that is not an object simply is not there. (The strict
// readers of json_record.hpp describe such a mismatch instead.)

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumivare {

// The member `name` of `value` when `value` is an object and the member is
// a JSON string; nullptr otherwise. It points into `value`.
const std::string* json_string_at(const nlohmann::json& value, std::string_view name);

// The same member, copied; otherwise nothing.
std::optional<std::string> json_string_member(const nlohmann::json& value, std::string_view name);

// True when that member is a JSON string with exactly `text`.
bool json_string_is(const nlohmann::json& value, std::string_view name, std::string_view text);

}  // namespace lumivare
