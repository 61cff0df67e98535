#pragma once
// A proxy on 127.0.0.1 that answers every CONNECT request with fixed bytes
// (a refusal, a malformed head, a head with bytes after it) or with nothing
// at all, and records each request head as received. It never opens a
// tunnel: a real proxy (tinyproxy) does that in the tests that need one.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"

namespace lumivare::testing {

class FakeConnectProxy {
 public:
  // `reply` is sent once a whole request head has arrived, and the
  // connection is then held open until the client closes it; nothing: the
  // proxy stays silent.
  explicit FakeConnectProxy(std::optional<std::string> reply);
  ~FakeConnectProxy();
  FakeConnectProxy(const FakeConnectProxy&) = delete;
  FakeConnectProxy& operator=(const FakeConnectProxy&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // Each connection's request head up to its blank line, in order.
  std::vector<std::string> heads() const;

 private:
  void serve();
  void serve_one(int client);

  std::optional<std::string> reply_;
  UniqueFd listener_;
  UniqueFd stop_read_;
  UniqueFd stop_write_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace lumivare::testing
