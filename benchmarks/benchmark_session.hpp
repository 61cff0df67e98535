#pragma once
// The signed-in state both upload benchmarks send from: the process's HTTP
// client trusting the receiver's certificate, and a session whose bearer is
// the token the curl runs beside them send too.

#include <memory>
#include <string>
#include <utility>

#include "core/app_state.hpp"
#include "service/http_client.hpp"
#include "service/session.hpp"
#include "service/session_slot.hpp"
#include "support/run_task.hpp"
#include "upload_receiver.hpp"

namespace lumivare::benchmarks {

inline constexpr const char* kBenchmarkToken = "benchmark-token";

// The header that signs curl's rounds in as the same session.
inline std::string benchmark_authorization_header() { return std::string("Authorization: Bearer ") + kBenchmarkToken; }

// Points `state` at the receiver and signs it in; false when the client or
// the session cannot be made.
inline bool sign_in_to_receiver(AppState& state, const UploadReceiver& receiver) {
  state.config.apiBaseUrl = receiver.origin();
  service::HttpClientSettings settings;
  settings.user_agent = "LumivareDesktop/1.0.0 (linux)";
  settings.trusted_ca_file = receiver.ca_file();
  auto client = service::build_test_http_client(settings);
  if (!client) return false;
  state.http_client = *client;
  state.session = std::make_shared<service::SessionState>();
  auto session = service::parse_session({{"accessToken", kBenchmarkToken},
                                         {"accessTokenExpiresAt", "2099-01-01T00:00:00.000Z"},
                                         {"refreshToken", "benchmark-refresh"},
                                         {"refreshTokenExpiresAt", "2099-01-01T00:00:00.000Z"},
                                         {"sessionId", "sess-1"},
                                         {"deviceId", "dev-1"},
                                         {"user", {{"id", "user-1"}, {"email", "bench@example.test"}}},
                                         {"accountId", "acct-1"},
                                         {"role", "owner"},
                                         {"plan", "team"},
                                         {"workspaceName", "Bench"}});
  if (!session) return false;
  auto guard = lumivare::testing::run_task(state.session->lock());
  guard->session = std::move(*session);
  return true;
}

}  // namespace lumivare::benchmarks
