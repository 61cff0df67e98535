#pragma once
// The one HTTP client of the process. It is shared by every service request
// and safe to use from any task at once; its connections are pooled.
//
// Settings, fixed for the life of the client: redirects are never followed
// (a 3xx reply is the reply), TLS peers are always verified against the
// system's root certificates, proxies come from the environment
// (http_proxy, https_proxy, no_proxy), connecting may take 10 s, a whole
// exchange 95 s (unless the request sets a longer limit of its own, see
// HttpRequest::set_timeout_beyond_client_limit), and every request carries
// the User-Agent
// "LumivareDesktop/{version} ({platform})".
//
// Every wait of a send or of reading a reply is cancellable: a cancelled or
// dropped operation abandons the transfer and frees what it held.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.hpp"
#include "core/app_config.hpp"
#include "runtime/runtime.hpp"
#include "service/http_request.hpp"

namespace lumivare::service {

// What went wrong on the way: resolving, connecting, TLS, the time limit,
// a request that carried a builder error, a broken reply. The text is for
// tests only and is never shown to the user or kept in an error.
struct TransportError {
  std::string description;
};

template <class T>
using Transport = std::expected<T, TransportError>;

struct HttpClientSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds total_timeout{std::chrono::seconds(95)};
  // The only certificates trusted instead of the system's; set by tests.
  std::optional<std::filesystem::path> trusted_ca_file;
};

namespace detail {
struct Transfer;
struct ClientCore;
}  // namespace detail

// A reply whose status line and headers have arrived; its body is read
// frame by frame. Dropping it abandons whatever is still to come.
class HttpReply {
 public:
  HttpReply(HttpReply&& other) noexcept;
  HttpReply& operator=(HttpReply&& other) noexcept;
  HttpReply(const HttpReply&) = delete;
  HttpReply& operator=(const HttpReply&) = delete;
  ~HttpReply();

  std::uint16_t status() const noexcept;
  // The declared Content-Length, when the reply has one.
  std::optional<std::uint64_t> content_length() const noexcept;
  // The value of the first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;

  // The next piece of the body as it arrived; none at the end of the body.
  runtime::Task<Transport<std::optional<SecretBuffer>>> next_frame();

 private:
  friend class HttpClient;
  explicit HttpReply(std::shared_ptr<detail::Transfer> transfer) noexcept;
  void abandon() noexcept;
  std::shared_ptr<detail::Transfer> transfer_;
};

class HttpClient {
 public:
  explicit HttpClient(std::shared_ptr<detail::ClientCore> core) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Abandons every transfer still running.
  ~HttpClient();

  // Sends the request and waits for the reply's status and headers. A
  // request carrying a builder error is refused without any traffic.
  runtime::Task<Transport<HttpReply>> send(HttpRequest request);

  const HttpClientSettings& settings() const noexcept;

 private:
  std::shared_ptr<detail::ClientCore> core_;
};

// "LumivareDesktop/{version} ({platform})".
std::string user_agent_for(const AppConfig& config);

// Builds the client of the process with the settings above, trusting the
// configuration's CA file (a test service's) instead of the system's roots
// when it names one. The error is the library's own text.
std::expected<std::shared_ptr<HttpClient>, std::string> build_http_client(const AppConfig& config);

// For tests: a client with the given settings (usually a test CA).
std::expected<std::shared_ptr<HttpClient>, std::string> build_test_http_client(HttpClientSettings settings);

}  // namespace lumivare::service
