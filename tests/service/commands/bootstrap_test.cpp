// desktop_bootstrap: the reply, the one keyring read and the one refresh of
// a run, and the sign-in capabilities with their fallback. Restoring from
// the keyring runs against the private keyring (Keyring*) or none at all
// (NoKeyring*); the rest starts from a session already restored.

#include "service/commands/bootstrap.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth_paths.hpp"
#include "core/update_check.hpp"
#include "service/keyring.hpp"
#include "service/locked_keyring.hpp"
#include "session_fixture.hpp"

namespace lumivare::service {
namespace {

using lumivare::testing::FakeResponse;
using nlohmann::json;

// What the reply must report as auth when the capabilities request fails: each sign-in method is
// off.
const json kFallbackAuth = {
    {"enabled", false}, {"passwordLogin", false}, {"providers", json::object()}, {"turnstileRequired", false}};
// Has no turnstileRequired, unlike the fallback, so a comparison with it also shows that the
// service's object is passed through and not merged with the fallback.
const json kServiceAuth = {{"enabled", true}, {"passwordLogin", true}, {"providers", {{"google", true}}}};

// A loopback port that nobody listens on, so connecting fails at once.
std::uint16_t closed_port() {
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket
  // is closed without ever listening, so connections to that port are refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads this as the size of the buffer and overwrites it with the size of the
  // address.
  socklen_t length = sizeof address;
  // Unbound, the port stays 0, where connecting fails at once as well.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  }
  ::close(fd);
  // The port is stored in network byte order and has to be converted before it goes into a URL.
  return ntohs(address.sin_port);
}

// Shared fixture: the capabilities endpoint answers successfully unless a test replaces it. Tests
// then vary the keyring, the session slot or the refresh endpoint and compare the reply.
class Bootstrap : public session_test::SessionCommandsTest {
 protected:
  Bootstrap() { service.on("GET", test::kCapabilitiesPath, FakeResponse::json(200, kServiceAuth)); }

  // On failure this records the error code and returns JSON null, so the test goes on to compare
  // null with what it expected.
  json bootstrap() {
    auto reply = run(desktop_bootstrap(*state));
    EXPECT_TRUE(reply) << reply.error().code;
    return reply ? *reply : json();
  }

  // Builds the complete reply, so a field that is added, lost or renamed fails the comparison. The
  // arguments are the parts that depend on the session and the service; updates is computed from
  // the built-in settings, because it depends on the build.
  json expected_reply(json session, json warning, bool document_upload, json auth = kServiceAuth) {
    return {{"apiBaseUrl", service.origin()},
            {"buildSha", std::string(40, 'a')},
            {"capabilities",
             {{"auth", std::move(auth)},
              {"autostart", false},
              {"documentUpload", document_upload},
              {"globalShortcut", false},
              {"liveTranscript", true},
              {"localCapture", true},
              {"notifications", false},
              {"pin", false},
              {"qa", true},
              {"tray", false},
              {"updates", get_update_endpoint(built_in_update_settings()).has_value()}}},
            {"platform", "linux"},
            {"preferences", preferences_to_json(Preferences{})},
            {"product", "Lumivare"},
            {"session", std::move(session)},
            {"version", "1.0.0"},
            {"warning", std::move(warning)},
            {"webBaseUrl", "https://app.lumivare.invalid"}};
  }
};

class KeyringBootstrap : public Bootstrap {
 protected:
  // Clears whatever an earlier test stored, so each case starts from an empty keyring.
  void SetUp() override {
    REQUIRE_PRIVATE_KEYRING();
    ASSERT_TRUE(run(delete_stored_session(state->config)));
  }
};

TEST_F(KeyringBootstrap, AFirstRunIsSignedOutAndReadsTheKeyringOnce) {
  EXPECT_EQ(bootstrap(), expected_reply(nullptr, nullptr, true));

  // Stored now, but this run has read the keyring already.
  ASSERT_TRUE(run(store_session(state->config, session_of())));
  // The empty result of the first read is remembered as well. Storing a session behind the slot's
  // back changes nothing until the next run, and no refresh is attempted.
  EXPECT_EQ(bootstrap()["session"], nullptr);
  EXPECT_TRUE(service.requests_to(test::kRefreshPath).empty());
  EXPECT_TRUE(app.events().empty());
}

// The first bootstrap loads access-1 with refresh-1, trades them for the second pair and stores
// that. The second bootstrap answers from the slot, which is why a single refresh is recorded.
TEST_F(KeyringBootstrap, TheStoredSessionIsRestoredAndRenewedOnce) {
  ASSERT_TRUE(run(store_session(state->config, session_of())));
  service.on("POST", test::kRefreshPath, FakeResponse::json(200, test::session_json("access-2", "refresh-2")));
  const json renewed = session_view(test::make_session("access-2", "refresh-2"));

  EXPECT_EQ(bootstrap(), expected_reply(renewed, nullptr, true));
  EXPECT_EQ(bootstrap(), expected_reply(renewed, nullptr, true));
  ASSERT_EQ(service.requests_to(test::kRefreshPath).size(), 1U);
  EXPECT_EQ(service.requests_to(test::kRefreshPath)[0].json_body()["refreshToken"], "refresh-1");
  // The renewed session must be in the keyring too. Otherwise the next run would start from the
  // old refresh token.
  auto stored = run(load_stored_session(state->config));
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->accessToken.view(), "access-2");
  // The reply never carries a token.
  EXPECT_EQ(bootstrap().dump().find("access-"), std::string::npos);
}

// The login keyring locked at the first bootstrap, its unlock prompt
// dismissed: the stored session cannot be read, which is a warning and not
// "nothing stored", so once the user unlocks the keyring the page's next
// bootstrap reads it and renews it.
class LockedKeyringBootstrap : public Bootstrap {
 protected:
  void SetUp() override {
    REQUIRE_LOCKED_KEYRING();
    // Unlocked to begin with, whatever an earlier case left.
    ASSERT_TRUE(test::lock_default_collection() && test::unlock_default_collection());
  }
};

TEST_F(LockedKeyringBootstrap, TheNextBootstrapAfterUnlockingRestoresTheSession) {
  ASSERT_TRUE(test::has_display()) << "the prompt is dismissed on a display";
  ASSERT_TRUE(run(store_session(state->config, session_of())));
  ASSERT_TRUE(test::lock_default_collection());
  service.on("POST", test::kRefreshPath, FakeResponse::json(200, test::session_json("access-2", "refresh-2")));
  const json unavailable = command_error_to_json(
      new_command_error("secure_storage_unavailable",
                        "Unlock or repair your system credential store, then sign in again. Credentials are never "
                        "saved to an unprotected file."));
  {
    // Lives just for this block, so it dismisses the prompt of this one bootstrap and is gone
    // before the keyring is unlocked below.
    const test::PromptDismisser dismisser;
    EXPECT_EQ(bootstrap(), expected_reply(nullptr, unavailable, true));
    EXPECT_GE(dismisser.prompts_met(), 1);
  }
  // A failed read leaves the slot marked as not restored. That flag is what lets the next
  // bootstrap try the keyring again.
  change_slot([](SessionSlot& slot) { EXPECT_FALSE(slot.restored); });

  ASSERT_TRUE(test::unlock_default_collection());
  EXPECT_EQ(bootstrap(), expected_reply(session_view(test::make_session("access-2", "refresh-2")), nullptr, true));
  // The one refresh belongs to the second bootstrap; the first had no token to send.
  EXPECT_EQ(service.requests_to(test::kRefreshPath).size(), 1U);
  EXPECT_TRUE(run(delete_stored_session(state->config)));
}

// A 401 from the refresh ends the session for good: the reply has no session, the stored copy is
// deleted and the warning carries the service's code and status.
TEST_F(KeyringBootstrap, ARefusedRefreshSignsOutWithAWarning) {
  ASSERT_TRUE(run(store_session(state->config, session_of())));
  service.on("POST", test::kRefreshPath, FakeResponse::json(401, {{"error", "invalid_refresh_token"}}));
  const json warning = {
      {"code", "invalid_refresh_token"}, {"message", "Your session has expired. Sign in again."}, {"status", 401}};
  EXPECT_EQ(bootstrap(), expected_reply(nullptr, warning, true));
  auto stored = run(load_stored_session(state->config));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->has_value());
  // Not repeated: the second bootstrap only reads the slot.
  EXPECT_EQ(bootstrap()["warning"], nullptr);
  EXPECT_EQ(service.requests_to(test::kRefreshPath).size(), 1U);
}

TEST_F(KeyringBootstrap, WithTheNetworkDownTheStoredSessionIsStillReported) {
  // Set before the session is stored, so that storing it and reading it back in bootstrap use the
  // same configuration.
  state->config.apiBaseUrl = "https://127.0.0.1:" + std::to_string(closed_port());
  Session session = session_of();
  // A viewer may not upload, whereas a signed-out reply reports uploads as allowed. The false
  // expected below therefore proves that the role of the stored session was used.
  session.role = "viewer";
  ASSERT_TRUE(run(store_session(state->config, session)));

  const json reply = bootstrap();
  EXPECT_EQ(reply["session"], session_view(session));
  EXPECT_EQ(reply["warning"]["code"], "network_unavailable");
  EXPECT_EQ(reply["capabilities"]["auth"], kFallbackAuth);
  EXPECT_EQ(reply["capabilities"]["documentUpload"], false);
  // An unreachable service says nothing about the session, so it is kept, in contrast to the
  // refused refresh above.
  EXPECT_TRUE(session_held());
}

TEST_F(Bootstrap, AnyFailedCapabilitiesRequestFallsBackWithoutAWarning) {
  install(session_of());
  const json restored = session_view(session_of());
  // A server error, a client error, a 200 that is not JSON and a redirect lead to the same
  // fallback. The session in the reply is unaffected.
  const std::vector<FakeResponse> failures = {
      FakeResponse::json(503, {{"error", "unavailable"}}),
      FakeResponse::json(400, {{"error", "bad_request"}}),
      FakeResponse::text(200, "<html>maintenance</html>"),
      FakeResponse::text(302, ""),
  };
  for (const FakeResponse& failure : failures) {
    service.on("GET", test::kCapabilitiesPath, failure);
    EXPECT_EQ(bootstrap(), expected_reply(restored, nullptr, true, kFallbackAuth)) << failure.status;
  }
  // A success with an empty body passes through as null.
  service.on("GET", test::kCapabilitiesPath, FakeResponse::text(200, ""));
  EXPECT_EQ(bootstrap()["capabilities"]["auth"], nullptr);
  for (const auto& request : service.requests_to(test::kCapabilitiesPath)) {
    EXPECT_EQ(request.method, "GET");
    // A session is installed, yet its token must not go along with this request.
    EXPECT_FALSE(request.header("Authorization").has_value());
  }
}

TEST_F(Bootstrap, DocumentUploadFollowsTheRoleExactly) {
  // Marks the keyring as already read while the slot holds no session. Bootstrap then treats the
  // run as signed out without going to the keyring.
  change_slot([](SessionSlot& slot) { slot.restored = true; });
  EXPECT_EQ(bootstrap()["capabilities"]["documentUpload"], true);  // signed out
  // The match is exact: "Owner" and the empty role are refused. Having no session at all is a
  // separate case, checked above, where uploads are reported as allowed.
  const std::vector<std::pair<std::string, bool>> roles = {{"owner", true},  {"admin", true},   {"member", true},
                                                           {"Owner", false}, {"viewer", false}, {"", false}};
  for (const auto& [role, allowed] : roles) {
    Session session = session_of();
    session.role = role;
    install(std::move(session));
    EXPECT_EQ(bootstrap()["capabilities"]["documentUpload"], allowed) << role;
  }
}

TEST_F(Bootstrap, ReportsTheCurrentPreferencesAndTheShellFlags) {
  change_slot([](SessionSlot& slot) { slot.restored = true; });
  Preferences preferences;
  preferences.pinned = true;
  preferences.theme = ThemePreference::dark;
  (*state->preferences->lock())->preferences = preferences;
  // These flags default to false in expected_reply, so true in the reply shows that they are read
  // from the state at the time of the call.
  state->tray_available = true;
  state->global_shortcut_available = true;
  const json reply = bootstrap();
  EXPECT_EQ(reply["preferences"], preferences_to_json(preferences));
  EXPECT_EQ(reply["capabilities"]["tray"], true);
  EXPECT_EQ(reply["capabilities"]["globalShortcut"], true);

  // With the preferences unreadable the whole command fails. It does not answer with default
  // preferences.
  state->preferences->mark_poisoned_for_testing();
  const auto refused = run(desktop_bootstrap(*state));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "native_state_unavailable");
}

class NoKeyringBootstrap : public Bootstrap {
 protected:
  void SetUp() override { REQUIRE_NO_KEYRING(); }
};

// Unlike the warning of a refused refresh, which is given once, this one is repeated, because a
// keyring that could not be read leaves the slot unrestored and the next call tries again.
TEST_F(NoKeyringBootstrap, EveryBootstrapOfTheRunWarnsThatTheKeyringIsUnusable) {
  for (int call = 0; call < 2; ++call) {
    const json reply = bootstrap();
    EXPECT_EQ(reply["session"], nullptr);
    EXPECT_EQ(reply["warning"]["code"], "secure_storage_unavailable") << call;
  }
  change_slot([](SessionSlot& slot) { EXPECT_FALSE(slot.restored); });
  EXPECT_TRUE(service.requests_to(test::kRefreshPath).empty());
}

}  // namespace
}  // namespace lumivare::service
