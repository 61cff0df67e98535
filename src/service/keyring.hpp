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
// (a time limit of its own that passed, a question the user cancelled)
// stops waiting at once, with operation_aborted; its operation still runs
// in its turn, so an operation asked later still acts after it.
//
// A keyring may wait for its user (an unlock prompt), and one operation
// that does not return holds every later one. So each caller waits at most
// `KeyringLimits::wait`, its turn included, and is then answered
// secure_storage_unavailable. The operation it gave up keeps that answer
// true: given up before its turn, it does nothing; a store that ends after
// its caller gave up removes what it stored; a delete given up once the
// entry has been found (the unlock answered late) deletes nothing. Only a
// delete already under way at the limit may still remove the entry.

#include <chrono>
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

// How long a caller waits for one keyring operation, its turn in the lane
// included. Long enough to type a password into an unlock prompt; short
// enough that an account change never waits for a prompt left open (sign-in
// and sign-out hold account_lock across their keyring calls).
struct KeyringLimits {
  std::chrono::milliseconds wait = std::chrono::seconds(30);
};

// Each gives secure_storage_unavailable when the keyring cannot be reached,
// refuses the operation or has not answered within the limit.
runtime::Task<Result<SessionEntry>> open_session_entry(const AppConfig& config, KeyringLimits limits = {});
// None when nothing is stored; session_invalid when the stored text is not
// a session (the entry is left as it is).
runtime::Task<Result<std::optional<Session>>> load_stored_session(const AppConfig& config, KeyringLimits limits = {});
// Replaces any earlier entry.
runtime::Task<Result<void>> store_session(const AppConfig& config, const Session& session, KeyringLimits limits = {});
// Nothing stored counts as deleted.
runtime::Task<Result<void>> delete_stored_session(const AppConfig& config, KeyringLimits limits = {});

// The one lane every keyring operation of the process runs in, in the order
// the callers asked; its jobs() are the operations asked and not yet ended,
// the running one included.
runtime::BlockingLane& keyring_lane();

// The stored text's reading: white space around one JSON object, nothing
// else; session_invalid otherwise.
Result<Session> parse_session_text(std::string_view text);

}  // namespace lumivare::service
