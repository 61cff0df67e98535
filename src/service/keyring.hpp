#pragma once
// The session's one durable home: an entry of the desktop's Secret Service
// keyring on the D-Bus session bus, named by the service
// "com.lumivare.desktop.{environment}" and the user "device-session", whose
// secret is the session's compact JSON text. There is no fallback: when the
// keyring cannot be used the session is not kept at all, never in a file.
//
// The connection to the Secret Service is made once per process, at the
// first keyring operation, and its outcome is kept: when it fails, every
// keyring operation of the run fails, even if the service starts later.
//
// The operations run their blocking D-Bus calls on the blocking pool, one
// at a time and in the order they were asked. A caller that is cancelled
// (a time limit that passed, a question the user cancelled) stops waiting
// at once, with operation_aborted; its operation still runs in its turn, so
// an operation asked later still acts after it.

#include <optional>
#include <string>
#include <string_view>

#include "base/command_error.hpp"
#include "core/app_config.hpp"
#include "runtime/blocking_lane.hpp"
#include "runtime/runtime.hpp"
#include "service/session.hpp"

namespace lumivare::service {

inline constexpr std::string_view kSessionEntryUser = "device-session";

// "com.lumivare.desktop." followed by the environment.
std::string session_entry_service(const AppConfig& config);

// A usable handle on the entry; it reads nothing. The sign-in commands open
// it before contacting the service, so an unusable keyring shows before the
// user signs in.
struct SessionEntry {
  std::string service;
  std::string user;
};

// Each gives secure_storage_unavailable when the keyring cannot be reached
// or refuses the operation.
runtime::Task<Result<SessionEntry>> open_session_entry(const AppConfig& config);
// None when nothing is stored; session_invalid when the stored text is not
// a session (the entry is left as it is).
runtime::Task<Result<std::optional<Session>>> load_stored_session(const AppConfig& config);
// Replaces any earlier entry.
runtime::Task<Result<void>> store_session(const AppConfig& config, const Session& session);
// Nothing stored counts as deleted.
runtime::Task<Result<void>> delete_stored_session(const AppConfig& config);

// The one lane every keyring operation of the process runs in, in the order
// the callers asked; its jobs() are the operations asked and not yet ended,
// the running one included.
runtime::BlockingLane& keyring_lane();

// The stored text's reading: white space around one JSON object, nothing
// else; session_invalid otherwise.
Result<Session> parse_session_text(std::string_view text);

}  // namespace lumivare::service
