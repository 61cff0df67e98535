#pragma once
// The one failure record of the program. Failures are values: a fallible
// operation returns std::expected<T, CommandError>, and the error travels
// unchanged from where it was made to whoever turns it into a reply.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/pass_on.hpp"

namespace lumivare {

struct CommandError {
  std::string code;
  std::string message;
  std::optional<std::uint16_t> status;
  std::optional<nlohmann::json> details;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

template <class T>
using Result = std::expected<T, CommandError>;

// A code and message fixed together at a failure site.
struct ErrorText {
  std::string_view code;
  std::string_view message;
};

CommandError new_command_error(std::string_view code, std::string_view message);
CommandError new_command_error(const ErrorText& text);

inline std::unexpected<CommandError> fail(const ErrorText& text) { return std::unexpected(new_command_error(text)); }

// The rejection value the web interface sees: members sorted by name,
// "status" always present (null when absent), "details" only when set.
nlohmann::json command_error_to_json(CommandError error);

}  // namespace lumivare
