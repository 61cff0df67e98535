#pragma once
// Turns a failed reply of the service into the error a command returns.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"

namespace lumivare::service {

// The error for a reply with `status` and `body`: the body's "error" as the
// code when it is a short identifier (else "request_failed"), the fixed
// sentence of a known code or else of the status, the status itself, and
// the detail members the body carries (documentId, jobId, maxBytes,
// recordingId, retryAfter, sessionId) copied unchanged. The reply's own
// texts never become the message. Never fails.
CommandError map_service_error(std::uint16_t status, const nlohmann::json& body);

}  // namespace lumivare::service
