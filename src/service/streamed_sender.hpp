#pragma once
// The signed-in sender of requests whose body streams from a file (a
// recording's part, a document's bytes): the token read from the session
// with a shared hold, the body opened afresh for every send, the exchange
// raced with the caller's cancellation, a 401 met by the shared refresh
// path while a send is left, other failures sent again when the caller's
// rule allows it, and every failed status mapped to the service's error.
//
// A failure before the reply's head arrived (the connection, the body on
// its way, the wait for an answer) may pass on another send; once the head
// is in, a failure reading the rest is final, since the service may already
// have taken the body.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "base/errors.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/runtime.hpp"
#include "service/http_request.hpp"
#include "service/session_access.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::service {

struct StreamedRequest {
  std::string method = "PUT";
  // Joined to the API origin by `resolve_api_url`.
  std::string path;
  std::string content_type;
  // The limit of each send, beyond the client's own cap.
  std::chrono::milliseconds time_limit{std::chrono::seconds(600)};
  // Called before every send, after the token was read: a body is used up
  // by the send that streams it. Its error ends the call as it is.
  std::function<Result<StreamedBody>()> open_body;
  // Whether a 2xx reply's body is read (and must then be JSON) or left.
  bool read_success_body = true;
};

struct StreamedSendRules {
  // The cancellation's answer has no default: an error without a code or
  // message would reach the web interface as nothing it can show.
  explicit StreamedSendRules(ErrorText cancelled_answer) : cancelled(cancelled_answer) {}

  // The most sends; a 401 refreshes the session and sends again only while
  // one is left, so a single send takes a 401 as the reply.
  int sends = 1;
  // Answered when a refresh finds the session gone or another account's.
  ErrorText session_changed = lumivare::errors::session_changed;
  // Tested before every send and raced with every exchange and wait;
  // `cancelled` is the answer once it fires.
  runtime::CancellationToken cancel;
  ErrorText cancelled;
  // Whether a failure may be sent again; none is without it.
  std::function<bool(const CommandError&)> retryable;
  // The wait before send `next` (1 for the second send) after a failure
  // that is sent again; none without it. A 401's resend does not wait.
  std::function<runtime::Task<void>(int next)> wait_before;
};

struct StreamedReply {
  std::uint16_t status = 0;
  // Null when the body was empty or not read.
  nlohmann::json body;
};

// Sends `request` for `identity`: its 2xx reply, or the first error that is
// not sent again (the session's, the body's, the URL's, the transport's as
// network_unavailable, the reply's reading, `map_service_error` of any
// other status, or `rules.cancelled`).
runtime::Task<Result<StreamedReply>> send_authorized_stream(AppState& state, SessionIdentity identity,
                                                            StreamedRequest request, StreamedSendRules rules);

}  // namespace lumivare::service
