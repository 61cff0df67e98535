#pragma once
// The one-shot HTTP listener on 127.0.0.1 that receives the end of a
// browser sign-in: the browser comes back to
//   http://127.0.0.1:{port}/oauth/callback?id={attempt}&proof={proof}
// and the server ends with the proof. It reads only a bounded request head
// from loopback peers, one connection at a time, answers every request it
// read with one of two fixed pages and closes the connection; it never
// reads a body and never keeps a connection open.
//
// The request grammar is much narrower than HTTP's, so the head is judged
// by our own parser rather than a general HTTP one.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/command_error.hpp"
#include "base/crypto.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/loopback_http.hpp"
#include "runtime/runtime.hpp"
#include "service/commands/sign_in_timings.hpp"

namespace lumivare::service {

// The listening socket, bound to 127.0.0.1 on a port the system chose;
// close-on-exec, so a browser started meanwhile does not inherit it.
// Closed when dropped.
class LoopbackListener {
 public:
  LoopbackListener(runtime::LoopbackAcceptor acceptor, std::uint16_t port) noexcept
      : acceptor_(std::move(acceptor)), port_(port) {}

  std::uint16_t port() const noexcept { return port_; }
  // No further connection reaches the port afterwards.
  void close() noexcept { acceptor_.close(); }
  runtime::LoopbackAcceptor& acceptor() noexcept { return acceptor_; }

 private:
  runtime::LoopbackAcceptor acceptor_;
  std::uint16_t port_;
};

// oauth_loopback_unavailable when the socket cannot be bound, its address
// cannot be read, or it is not 127.0.0.1 on a non-zero port.
Result<LoopbackListener> bind_loopback_listener();

// Serves until the callback for `expected_id` arrives (its proof is the
// result), the token is cancelled (oauth_cancelled), the lifetime passes
// (oauth_expired) or `max_connections` connections came without one
// (oauth_loopback_unavailable; also when accepting fails). The listener is
// closed when it ends, however it ends.
runtime::Task<Result<SecretBuffer>> serve_oauth_loopback(LoopbackListener listener, std::uint16_t port,
                                                         std::string expected_id, runtime::CancellationToken token,
                                                         LoopbackLimits limits = {});

// ---- The request grammar.

// NOTE the sense: true when some byte is OUTSIDE A-Z, a-z, 0-9, "-" and
// "_", so false means the text is acceptable; the empty text gives false.
bool is_base64url_text(std::string_view text) noexcept;

// Judges a complete head (the bytes up to and including its first CRLF
// CRLF, nothing after it): the proof of an accepted callback, or
// oauth_callback_invalid.
Result<SecretBuffer> judge_callback_head(std::string_view head, std::uint16_t port, std::string_view expected_id);

// The whole response for an accepted (200) or refused (400) request.
std::string callback_response(bool accepted);

// The page's style text and its digest as the policy header names it.
std::string_view callback_page_style();
const std::string& callback_style_hash();

}  // namespace lumivare::service
