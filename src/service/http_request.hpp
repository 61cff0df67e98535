#pragma once
// A request being built for the HTTP client. Header names and values are
// checked here, because the HTTP library sends whatever it is given (a CR or
// LF in a value would start a header of the caller's choosing). A bad name
// or value does not fail at once: the request carries the error and the
// client refuses to send it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.hpp"

namespace lumivare::service {

// Where a streamed request body comes from. The client pulls it piece by
// piece while the transfer runs, so a large file is never held in memory.
// `read` runs on the client's own thread inside the transfer: it must be
// quick (a read of a local file, not a wait for anything) and never throw.
class RequestBodySource {
 public:
  // What `read` answers when its next bytes are not in memory yet: the
  // transfer waits, without holding the client's thread, until the source
  // calls the function it was given by `when_ready`, then asks again.
  static constexpr std::size_t kNotReady = std::numeric_limits<std::size_t>::max();

  virtual ~RequestBodySource() = default;
  // Copies the next bytes into `room`; 0 at the end of the body, nothing
  // when reading failed (the transfer then ends with a transport error), or
  // kNotReady.
  virtual std::optional<std::size_t> read(std::span<char> room) noexcept = 0;
  // Given by the client before the transfer starts; callable from any
  // thread, once after each kNotReady. A source that never answers
  // kNotReady has no use for it.
  // By value: a source that waits keeps the function.
  virtual void when_ready(std::function<void()> /*wake*/) noexcept {}  // NOLINT(performance-unnecessary-value-param)
};

struct StreamedBody {
  std::shared_ptr<RequestBodySource> source;
  // Declared up front as Content-Length; a source that ends early or runs
  // longer fails the transfer.
  std::uint64_t length = 0;
  // The most bytes asked of the source at once.
  std::size_t max_chunk = std::size_t{64} * 1024;
};

struct HttpHeader {
  std::string name;
  // Kept in a wiped buffer: the Authorization header holds a token.
  SecretBuffer value;
  // Sensitive values are never shown in diagnostics.
  bool sensitive = false;
};

class HttpRequest {
 public:
  HttpRequest(std::string method, std::string url);

  const std::string& method() const noexcept { return method_; }
  const std::string& url() const noexcept { return url_; }

  // The time limit of the whole exchange, from connecting until the last
  // byte of the reply body; none means the client's own limit. The client's
  // limit also caps a longer one.
  void set_timeout(std::chrono::milliseconds limit) noexcept { timeout_ = limit; }
  std::optional<std::chrono::milliseconds> timeout() const noexcept { return timeout_; }
  // A limit of the request's own that replaces the client's cap, for a
  // transfer that may rightly take longer (a large upload).
  void set_timeout_beyond_client_limit(std::chrono::milliseconds limit) noexcept {
    timeout_ = limit;
    timeout_replaces_client_limit_ = true;
  }
  bool timeout_replaces_client_limit() const noexcept { return timeout_replaces_client_limit_; }

  // The body bytes; the buffer is wiped when the request is released.
  void set_body(SecretBuffer body) noexcept { body_ = std::move(body); }
  const std::optional<SecretBuffer>& body() const noexcept { return body_; }

  // A body pulled from `source` instead of held in memory; it replaces an
  // in-memory body. The request then carries an explicit Content-Length and
  // no "Expect: 100-continue" (the reply comes after the whole body).
  void set_streamed_body(StreamedBody body) noexcept { streamed_body_ = std::move(body); }
  const std::optional<StreamedBody>& streamed_body() const noexcept { return streamed_body_; }

  // Headers the HTTP library would add on its own (such as "Accept: */*")
  // that this request goes without.
  const std::vector<std::string>& suppressed_headers() const noexcept { return suppressed_headers_; }

  const std::vector<HttpHeader>& headers() const noexcept { return headers_; }
  // Compared without regard to ASCII case.
  bool has_header(std::string_view name) const noexcept;

  // Set by the first invalid method, name or value; a request that carries
  // it is never sent. The text names the problem, never the value.
  const std::optional<std::string>& builder_error() const noexcept { return builder_error_; }

 private:
  friend void set_request_header(HttpRequest&, std::string_view, std::string_view);
  friend void insert_auth_header(HttpRequest&, std::string_view, std::string_view);
  friend void suppress_default_header(HttpRequest&, std::string_view);
  void append_header(std::string_view name, std::string_view value, bool sensitive);

  std::string method_;
  std::string url_;
  std::optional<std::chrono::milliseconds> timeout_;
  bool timeout_replaces_client_limit_ = false;
  std::optional<SecretBuffer> body_;
  std::optional<StreamedBody> streamed_body_;
  std::vector<std::string> suppressed_headers_;
  std::vector<HttpHeader> headers_;
  std::optional<std::string> builder_error_;
};

// Appends a header. An invalid name (anything but an RFC 9110 token) or
// value (a control character other than tab: CR, LF and NUL included)
// marks the request as failed.
void set_request_header(HttpRequest& request, std::string_view name, std::string_view value);

// Appends a header whose value is sensitive; validated as above.
void insert_auth_header(HttpRequest& request, std::string_view name, std::string_view value);

// Leaves out a header the HTTP library would otherwise add; the name is
// validated as above.
void suppress_default_header(HttpRequest& request, std::string_view name);

// "Authorization: Bearer <token>", sensitive.
void set_bearer_auth(HttpRequest& request, std::string_view token);

// Header grammar, also for tests.
bool is_valid_header_name(std::string_view name) noexcept;
bool is_valid_header_value(std::string_view value) noexcept;

}  // namespace lumivare::service
