#include "base/command_error.hpp"

namespace lumivare {

CommandError new_command_error(std::string_view code, std::string_view message) {
  return CommandError{std::string(code), std::string(message), std::nullopt, std::nullopt};
}

CommandError new_command_error(const ErrorText& text) { return new_command_error(text.code, text.message); }

nlohmann::json command_error_to_json(CommandError error) {
  // nlohmann::json keeps object members sorted by key, which is the order
  // the web interface receives: code, details, message, status.
  nlohmann::json object = nlohmann::json::object();
  object["code"] = std::move(error.code);
  object["message"] = std::move(error.message);
  object["status"] = error.status ? nlohmann::json(*error.status) : nlohmann::json(nullptr);
  if (error.details) object["details"] = std::move(*error.details);
  return object;
}

}  // namespace lumivare
