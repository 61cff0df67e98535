#pragma once
// Debian's tinyproxy on 127.0.0.1, started for one test with a config and
// a log of its own, and stopped when its owner goes. Its log names every
// CONNECT request it takes and every tunnel it opens.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/fake_service.hpp"

namespace lumivare::testing {

struct ProxyCredentials {
  std::string user;
  std::string password;  // letters and digits: tinyproxy's config takes no others
};

class Tinyproxy {
 public:
  // With credentials, it answers 407 to a request without them.
  explicit Tinyproxy(std::optional<ProxyCredentials> credentials = std::nullopt);
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  std::string log() const;

 private:
  TempDir folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace lumivare::testing
