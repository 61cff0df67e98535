#pragma once
// What the service client's tests share: configurations and clients
// pointed at the fake service, sample sessions, and the keyring modes that
// tests/support/with_test_keyring.sh sets up.

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/app_config.hpp"
#include "core/app_state.hpp"
#include "service/http_client.hpp"
#include "service/session.hpp"
#include "service/session_slot.hpp"
#include "support/fake_service.hpp"

namespace lumivare::service::test {

inline AppConfig config_for(std::string api_origin) {
  return AppConfig{.product = "Lumivare",
                   .version = "1.0.0",
                   .platform = "linux",
                   .environment = "production",
                   .apiBaseUrl = std::move(api_origin),
                   .webBaseUrl = "https://app.lumivare.invalid",
                   .buildSha = std::string(40, 'a')};
}

inline std::shared_ptr<HttpClient> client_trusting(const std::filesystem::path& ca_file) {
  HttpClientSettings settings;
  settings.user_agent = user_agent_for(config_for(""));
  settings.trusted_ca_file = ca_file;
  auto client = build_test_http_client(std::move(settings));
  if (!client) throw std::runtime_error(client.error());
  return *client;
}

inline nlohmann::json session_json(std::string_view access_token, std::string_view refresh_token,
                                   std::string_view account = "acct-1") {
  return {{"accessToken", access_token},
          {"accessTokenExpiresAt", "2026-12-15T21:00:00.000Z"},
          {"refreshToken", refresh_token},
          {"refreshTokenExpiresAt", "2027-01-15T21:00:00.000Z"},
          {"sessionId", "sess-1"},
          {"deviceId", "dev-1"},
          {"user", {{"id", "user-1"}, {"email", "ada@example.test"}}},
          {"accountId", account},
          {"role", "owner"},
          {"plan", "team"},
          {"workspaceName", "Analytical Engines"}};
}

inline Session make_session(std::string_view access_token, std::string_view refresh_token,
                            std::string_view account = "acct-1") {
  auto session = parse_session(session_json(access_token, refresh_token, account));
  if (!session) throw std::runtime_error(session.error());
  return std::move(*session);
}

// The shared state of a test: the fake service's origin, a client that
// trusts its CA, an empty session slot.
inline std::unique_ptr<AppState> state_for(const testing::FakeService& service) {
  auto state = std::make_unique<AppState>();
  state->config = config_for(service.origin());
  state->http_client = client_trusting(service.ca_file());
  state->session = std::make_shared<SessionState>();
  return state;
}

// Which keyring the program runs against (see with_test_keyring.sh).
inline std::string keyring_mode() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): set by the wrapper before the program starts, never changed
  const char* mode = std::getenv("LUMIVARE_TEST_KEYRING");
  return mode == nullptr ? std::string() : std::string(mode);
}

// Keyring tests run only against the private keyring of the wrapper, never
// against the keyring of whoever runs the program by hand.
#define REQUIRE_PRIVATE_KEYRING()                                            \
  if (::lumivare::service::test::keyring_mode() != "private") {              \
    GTEST_SKIP() << "runs under tests/support/with_test_keyring.sh private"; \
  }
#define REQUIRE_LOCKED_KEYRING()                                            \
  if (::lumivare::service::test::keyring_mode() != "locked") {              \
    GTEST_SKIP() << "runs under tests/support/with_test_keyring.sh locked"; \
  }
#define REQUIRE_NO_KEYRING()                                              \
  if (::lumivare::service::test::keyring_mode() != "none") {              \
    GTEST_SKIP() << "runs under tests/support/with_test_keyring.sh none"; \
  }

}  // namespace lumivare::service::test
