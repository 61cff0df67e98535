// The fake Lumivare service of the end-to-end scenario: the sign-in,
// session and update routes the web interface reaches through the program.
// It prints one JSON line {"origin", "caFile", "downloadHost"} and then
// serves until its standard input closes. Lines on standard input change
// the script: "refuse-revocation" makes sign-out's revocation fail,
// "accept-revocation" makes it succeed again; "expire-token" makes the
// project list refuse every access token issued so far with 401, so the
// program refreshes its session (and gets a new token); "hold-refresh"
// holds the replies to refreshes until "release-refresh". The meeting,
// document and
// question routes and their lines are those of scenario_workspace.hpp, the
// recording upload's those of scenario_recordings.hpp; the live transcript
// is scenario_live.hpp's.

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/scenario_live.hpp"
#include "e2e/scenario_recordings.hpp"
#include "e2e/scenario_workspace.hpp"
#include "support/fake_service.hpp"

namespace {

using lumivare::testing::FakeResponse;
using lumivare::testing::FakeService;
using lumivare::testing::Gate;
using lumivare::testing::RecordedRequest;
using nlohmann::json;

constexpr const char* kPassword = "correct horse battery";

// The access tokens handed out, and which of them the service refuses.
struct Tokens {
  std::mutex mutex;  // guards the members below
  int generation = 0;
  std::set<std::string> issued;
  std::set<std::string> refused;
  // Set while refreshes are held back.
  std::shared_ptr<Gate> refresh_gate;

  std::string issue(const std::string& account) {
    const std::lock_guard lock(mutex);
    std::string token = "access-" + account;
    if (generation > 0) token += "-" + std::to_string(generation);
    issued.insert(token);
    return token;
  }
  void expire() {
    const std::lock_guard lock(mutex);
    refused = issued;
    ++generation;
  }
  bool refuses(const RecordedRequest& request) {
    const std::lock_guard lock(mutex);
    const std::string bearer = request.header("Authorization").value_or("");
    return bearer.starts_with("Bearer ") && refused.contains(bearer.substr(7));
  }
  void hold_refreshes() {
    const std::lock_guard lock(mutex);
    if (!refresh_gate) refresh_gate = std::make_shared<Gate>();
  }
  void release_refreshes() {
    const std::lock_guard lock(mutex);
    if (refresh_gate) refresh_gate->open();
    refresh_gate.reset();
  }
  std::shared_ptr<Gate> held_refreshes() {
    const std::lock_guard lock(mutex);
    return refresh_gate;
  }
};

json session(const std::string& account, const std::string& workspace, Tokens& tokens) {
  return {{"accessToken", tokens.issue(account)},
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
  Tokens tokens;

  service.on("GET", "/api/auth/desktop/capabilities",
             FakeResponse::json(200, {{"enabled", true},
                                      {"passwordLogin", true},
                                      {"providers", {{"google", false}, {"apple", false}}},
                                      {"turnstileRequired", false}}));
  // ada@ has one workspace, team@ two; any other password is wrong.
  service.on("POST", "/api/auth/desktop/login", [&tokens](const RecordedRequest& request) {
    const json body = request.json_body();
    if (!body.is_object() || body.value("password", "") != kPassword) {
      return FakeResponse::json(401, {{"error", "invalid_credentials"}});
    }
    if (body.value("email", "") == "team@example.test") {
      return FakeResponse::json(
          409, {{"error", "account_selection_required"}, {"code", "selection-code"}, {"accounts", kWorkspaces}});
    }
    return FakeResponse::json(200, session("acct-engines", "Analytical Engines", tokens));
  });
  service.on("POST", "/api/auth/desktop/exchange", [&tokens](const RecordedRequest& request) {
    const std::string account = request.json_body().value("accountId", "acct-engines");
    return FakeResponse::json(200, session(account, workspace_name(account), tokens));
  });
  service.on("POST", "/api/auth/desktop/refresh", [&tokens](const RecordedRequest& request) {
    const std::string account = request.json_body().value("accountId", "acct-engines");
    FakeResponse reply = FakeResponse::json(200, session(account, workspace_name(account), tokens));
    reply.gate = tokens.held_refreshes();
    return reply;
  });
  service.on("POST", "/api/auth/desktop/logout", [&refuse_revocation](const RecordedRequest&) {
    if (refuse_revocation.load()) return FakeResponse::json(503, {{"error", "service_unavailable"}});
    return FakeResponse::json(200, json::object());
  });
  // No newer release: the update check reports the running version as current.
  service.on("GET", "/desktop/releases/channels/stable/linux-x86_64.json",
             FakeResponse::text(204, "", "application/json"));

  lumivare::testing::ScenarioWorkspace workspace(service);
  lumivare::testing::ScenarioRecordings recordings(service);
  const lumivare::testing::ScenarioLive live(service);
  // The project list answers as the workspace scripts it, unless the token
  // has been expired.
  service.on("GET", "/api/projects", [&tokens](const RecordedRequest& request) {
    if (tokens.refuses(request)) return FakeResponse::json(401, {{"error", "unauthorized"}});
    return lumivare::testing::ScenarioWorkspace::projects_reply();
  });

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
    if (line == "expire-token") tokens.expire();
    if (line == "hold-refresh") tokens.hold_refreshes();
    if (line == "release-refresh") tokens.release_refreshes();
    std::cout << "ok" << std::endl;
  }
  return 0;
}
