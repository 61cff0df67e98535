#pragma once
// A fake Lumivare service for tests: an HTTPS server on 127.0.0.1 with a
// certificate from a test CA made when it starts. Each test scripts the
// replies per method and path, and reads back every request exactly as the
// program sent it (method, path, query, headers, body).
//
// The server runs on a thread of its own, never on the program's run time,
// so the program under test cannot starve it. HTTP/1.1 only, with keep-alive
// and "100 Continue"; request bodies need a Content-Length.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumivare::testing {

// A throw-away folder, removed with everything in it; in the system's
// temporary folder, or in `parent` (a test that needs a disk file system
// rather than a tmpfs).
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

struct TestCertificates {
  std::filesystem::path ca_file;    // the CA certificate a client trusts
  std::filesystem::path cert_file;  // the server's chain
  std::filesystem::path key_file;
};

// The machine's host name when it is a plain DNS name other than
// localhost; empty otherwise.
std::string machine_host_name();

// A new CA and a server certificate for 127.0.0.1, localhost and the
// machine's host name, signed by the CA, written as PEM files into `folder`.
TestCertificates make_test_certificates(const std::filesystem::path& folder);

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::string query;                                         // without "?"; empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;

  // The value of the first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  nlohmann::json json_body() const;  // discarded value when not JSON
};

// Holds replies back until the test opens it.
class Gate {
 public:
  void open();
  bool is_open() const;

 private:
  mutable std::mutex mutex_;
  bool open_ = false;
};

struct FakeResponse {
  std::uint16_t status = 200;
  std::string body{};
  // Extra headers; Content-Length and Connection are written by the server.
  std::vector<std::pair<std::string, std::string>> headers{};
  // Send the body in chunks of this many bytes with Transfer-Encoding:
  // chunked and no Content-Length.
  std::optional<std::size_t> chunk_size{};
  // Declare this Content-Length instead of the body's size; after the body
  // the connection is held open until the client closes it.
  std::optional<std::uint64_t> declared_length{};
  // Wait this long before answering.
  std::chrono::milliseconds delay{0};
  // Wait until the gate is opened before answering.
  std::shared_ptr<Gate> gate{};
  // Never answer; the connection stays open until the client closes it.
  bool hang = false;
  // Close the connection after this reply.
  bool close = false;

  static FakeResponse json(std::uint16_t status, const nlohmann::json& body);
  static FakeResponse text(std::uint16_t status, std::string body, std::string content_type = "text/html");
};

using FakeHandler = std::function<FakeResponse(const RecordedRequest&)>;

class FakeWebSocket;

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "https://127.0.0.1:{port}".
  std::string origin() const;
  std::uint16_t port() const noexcept;
  const std::filesystem::path& ca_file() const noexcept;

  // Scripts the replies to `method` and `path` (without query). A later
  // script for the same route replaces the earlier one. Requests without a
  // script get 404 {"error":"not_found"}.
  void on(std::string method, std::string path, FakeHandler handler);
  void on(std::string method, std::string path, FakeResponse fixed);
  // Answers the listed replies in turn, then repeats the last one.
  void on_sequence(std::string method, std::string path, std::vector<FakeResponse> replies);
  // GET requests to `path` are handed to `socket` after their head (see
  // fake_websocket.hpp).
  void on_websocket(std::string path, std::shared_ptr<FakeWebSocket> socket);

  // Requests to `method` and `path` have only the first `after_bytes` of
  // their body read and are recorded with those bytes; then the server
  // reads nothing more until `release` opens. A client that closes while
  // stalled cannot be seen at once (its close waits behind the unread
  // bytes): once released, the server drains the body, and a connection
  // that ends before the declared length counts for wait_for_abandoned.
  // A body that arrives whole is answered 500.
  struct StalledBody {
    std::size_t after_bytes = 0;
    std::shared_ptr<Gate> release;
  };
  void stall_body(std::string method, std::string path, StalledBody stall);
  // Bodies of `method` and `path` are read whole again.
  void clear_stall(const std::string& method, const std::string& path);

  // From now on requests are recorded without their bodies (handlers still
  // see them), so a long run keeps no copy of what was sent.
  void forget_bodies();

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  // Waits (up to `limit`) until at least `count` requests to `path` (or to
  // any path when empty) have arrived.
  bool wait_for_requests(std::size_t count, std::string_view path = {},
                         std::chrono::seconds limit = std::chrono::seconds(30)) const;
  // Waits until a connection that was held open (hang, declared_length) has
  // been closed by the client.
  bool wait_for_abandoned(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) const;
  std::size_t connections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumivare::testing
