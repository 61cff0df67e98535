// The fake Lumivare service of the end-to-end scenario: the sign-in,
// session and update routes the web interface reaches through the program.
// It prints one JSON line {"origin", "caFile", "downloadHost"} and then
// serves until its standard input closes. Lines on standard input change
// the script: "refuse-revocation" makes sign-out's revocation fail,
// "accept-revocation" makes it succeed again. The meeting, document and
// question routes and their lines are those of scenario_workspace.hpp, the
// recording upload's those of scenario_recordings.hpp.

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/scenario_recordings.hpp"
#include "e2e/scenario_workspace.hpp"
#include "support/fake_service.hpp"

namespace {

using lumivare::testing::FakeResponse;
using lumivare::testing::FakeService;
using lumivare::testing::RecordedRequest;
using nlohmann::json;

constexpr const char* kPassword = "correct horse battery";

json session(const std::string& account, const std::string& workspace) {
  return {{"accessToken", "access-" + account},
          {"accessTokenExpiresAt", "2030-01-01T00:00:00.000Z"},
          {"refreshToken", "refresh-" + account},
          {"refreshTokenExpiresAt", "2030-02-01T00:00:00.000Z"},
          {"sessionId", "session-" + account},
          {"deviceId", "device-e2e"},
          {"user", {{"id", "user-ada"}, {"email", "ada@example.test"}, {"name", "Ada Lovelace"}}},
          {"accountId", account},
          {"role", "owner"},
          {"plan", "team"},
          {"workspaceName", workspace}};
}

const json kWorkspaces = json::array({
    {{"id", "acct-engines"}, {"name", "Analytical Engines"}, {"role", "owner"}, {"plan", "team"}},
    {{"id", "acct-looms"}, {"name", "Jacquard Looms"}, {"role", "member"}, {"plan", "pro"}},
});

std::string workspace_name(const std::string& account) {
  for (const json& workspace : kWorkspaces) {
    if (workspace["id"] == account) return workspace["name"].get<std::string>();
  }
  return "Analytical Engines";
}

}  // namespace

int main() {
  FakeService service;
  std::atomic<bool> refuse_revocation{false};

  service.on("GET", "/api/auth/desktop/capabilities",
             FakeResponse::json(200, {{"enabled", true},
                                      {"passwordLogin", true},
                                      {"providers", {{"google", false}, {"apple", false}}},
                                      {"turnstileRequired", false}}));
  // ada@ has one workspace, team@ two; any other password is wrong.
  service.on("POST", "/api/auth/desktop/login", [](const RecordedRequest& request) {
    const json body = request.json_body();
    if (!body.is_object() || body.value("password", "") != kPassword) {
      return FakeResponse::json(401, {{"error", "invalid_credentials"}});
    }
    if (body.value("email", "") == "team@example.test") {
      return FakeResponse::json(
          409, {{"error", "account_selection_required"}, {"code", "selection-code"}, {"accounts", kWorkspaces}});
    }
    return FakeResponse::json(200, session("acct-engines", "Analytical Engines"));
  });
  service.on("POST", "/api/auth/desktop/exchange", [](const RecordedRequest& request) {
    const std::string account = request.json_body().value("accountId", "acct-engines");
    return FakeResponse::json(200, session(account, workspace_name(account)));
  });
  service.on("POST", "/api/auth/desktop/refresh", [](const RecordedRequest& request) {
    const std::string account = request.json_body().value("accountId", "acct-engines");
    return FakeResponse::json(200, session(account, workspace_name(account)));
  });
  service.on("POST", "/api/auth/desktop/logout", [&refuse_revocation](const RecordedRequest&) {
    if (refuse_revocation.load()) return FakeResponse::json(503, {{"error", "service_unavailable"}});
    return FakeResponse::json(200, json::object());
  });
  // No newer release: the update check reports the running version as current.
  service.on("GET", "/desktop/releases/channels/stable/linux-x86_64.json", FakeResponse::text(204, "", "application/json"));

  lumivare::testing::ScenarioWorkspace workspace(service);
  lumivare::testing::ScenarioRecordings recordings(service);

  const json ready = {{"origin", service.origin()},
                      {"caFile", service.ca_file().string()},
                      {"downloadHost", "127.0.0.1:" + std::to_string(service.port())}};
  std::cout << ready.dump() << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::string reply;
    if (workspace.command(line, reply) || recordings.command(line, reply)) {
      std::cout << reply << std::endl;
      continue;
    }
    if (line == "refuse-revocation") refuse_revocation.store(true);
    if (line == "accept-revocation") refuse_revocation.store(false);
    std::cout << "ok" << std::endl;
  }
  return 0;
}
