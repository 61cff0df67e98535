#pragma once
// How the shell reports a failure: the shell's own description of what went
// wrong, for the caller to map onto its own error record.

#include <expected>
#include <string>

namespace lumivare::shell {

struct ShellError {
  std::string message;
};

template <class T>
using ShellResult = std::expected<T, ShellError>;

inline std::unexpected<ShellError> shell_failure(std::string message) {
  return std::unexpected(ShellError{std::move(message)});
}

}  // namespace lumivare::shell
