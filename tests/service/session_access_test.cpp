// Signed-in requests and token refresh against the fake service. The
// refreshes that store a session need the private keyring (Keyring*); those
// where the keyring refuses run without one (NoKeyring*); the rest never
// reach the keyring.

#include "service/session_access.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "core/app_state.hpp"
#include "service/keyring.hpp"
#include "service/service_fixtures.hpp"
#include "support/run_task.hpp"

namespace lumivare::service {
namespace {

using lumivare::testing::FakeResponse;
using lumivare::testing::FakeService;
using lumivare::testing::Gate;
using lumivare::testing::RecordedRequest;
using lumivare::testing::run_task;
using nlohmann::json;

// Tests script this path and also read its request log, since an empty log is their proof that no
// refresh went out.
constexpr const char* kRefreshPath = "/api/auth/desktop/refresh";
constexpr const char* kLogoutPath = "/api/auth/desktop/logout";

// Each test starts signed out, with its own fake service and an app state that talks to it. Tests
// put a session in the slot through the real lock and then call the access functions. They judge
// the outcome by the reply, the request log and the slot.
class SessionAccess : public ::testing::Test {
 protected:
  // The member initializers further down have already run when this body starts, so `state` exists
  // and the count is zero. The reconciler succeeds and counts its calls, which lets tests measure
  // how often a call settles the slot.
  SessionAccess() {
    state->session->set_reconciler([this](AppState&) -> runtime::Task<Result<void>> {
      ++reconciliations;
      co_return Result<void>();
    });
  }

  // Takes the lock alone and blocks until it has it. A test that still holds a guard must release
  // it first, or it would wait for itself.
  void install(Session session) {
    auto guard = run_task(lock_session_for_change(*state));
    guard->session = std::move(session);
  }

  // Runs `change` on the slot while nobody else holds it.
  template <class Change>
  void change_slot(Change change) {
    auto guard = run_task(lock_session_for_change(*state));
    change(*guard);
  }

  // Waits until `count` tasks are queued for session_lock.
  bool queued_for_session(std::size_t count) {
    // The time limit turns a task that never queues into a failed assertion instead of a hung run.
    // The steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for exactly `count`, so a queue that grows past it also runs into the time limit.
    while (state->session->waiting() != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Gives nothing for an empty slot, so a comparison with an expected token also fails when the
  // session is gone.
  std::optional<std::string> held_access_token() {
    auto guard = run_task(lock_session(*state));
    if (!guard->session) return std::nullopt;
    // The text is copied while the guard is held, because the view points into the session's own
    // buffer.
    return std::string(guard->session->accessToken.view());
  }

  // Blocks until the request is finished. Tests that must act while a request is on the network
  // use start_task instead.
  Result<json> request(std::string method, std::string path, std::optional<json> body = std::nullopt) {
    return run_task(authorized_api_request(*state, identity, std::move(method), std::move(path), std::move(body)));
  }

  // Answers 200 with the query to the token `good`, 401 to any other.
  void serve_items_for(std::string good) {
    // The handler owns its copy of the token because it runs after this function has returned.
    // Passing a token that no session holds, such as "never", makes each request end in a 401.
    service.on("GET", "/api/items", [good = std::move(good)](const RecordedRequest& request) {
      if (request.header("Authorization") == "Bearer " + good) return FakeResponse::json(200, {{"items", 2}});
      return FakeResponse::json(401, {{"error", "unauthorized"}});
    });
  }

  // Declared before `state`, which is built from it and is therefore destroyed first.
  FakeService service;
  std::unique_ptr<AppState> state = test::state_for(service);
  // Matches the ids that make_session gives by default. A test gets a mismatch by passing another
  // account id, such as "acct-2".
  SessionIdentity identity{"sess-1", "acct-1", "user-1"};
  // Atomic because the reconciler may run on a different thread from the one that reads the count.
  std::atomic<int> reconciliations{0};
};

TEST_F(SessionAccess, RequireSessionGivesTheIdentity) {
  const auto signed_out = run_task(require_session(*state));
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), new_command_error("signed_out", "Sign in to continue."));
  // The reconciler runs even when the slot turns out to be empty.
  EXPECT_EQ(reconciliations, 1);

  install(test::make_session("access-1", "refresh-1"));
  const auto current = run_task(require_session(*state));
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, identity);
}

TEST_F(SessionAccess, ReconciliationFailurePassesThrough) {
  // Replaces the counting reconciler. The session installed next is present and matches the
  // identity, so the error in both results can only come from this reconciler.
  state->session->set_reconciler(
      [](AppState&) -> runtime::Task<Result<void>> { co_return fail(lumivare::errors::capture_storage_unavailable); });
  install(test::make_session("access-1", "refresh-1"));
  const auto current = run_task(require_session(*state));
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error().code, "capture_storage_unavailable");
  const auto token = run_task(current_token_for_identity(*state, identity));
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().code, "capture_storage_unavailable");
}

TEST_F(SessionAccess, IdentityComparison) {
  // An empty slot is reported as "session_changed", not "signed_out": a caller that already has an
  // identity learns only that it no longer holds.
  std::optional<Session> none;
  EXPECT_EQ(check_session_identity(none, identity).error().code, "session_changed");

  // Each variant alters one thing in a fresh session, and `same` says whether the session still
  // belongs to the identity.
  struct Variant {
    const char* name;
    std::function<void(Session&)> change;
    bool same;
  };
  // Tokens are no part of the identity, so a refresh does not invalidate requests already under
  // way. A difference in the account, session or user id is enough on its own to break the match.
  const std::vector<Variant> variants{
      {"unchanged", [](Session&) {}, true},
      {"new tokens", [](Session& s) { s.accessToken = SecretBuffer("other"); }, true},
      {"other workspace", [](Session& s) { s.accountId = "acct-2"; }, false},
      {"other session", [](Session& s) { s.sessionId = "sess-2"; }, false},
      {"other user",
       [](Session& s) {
         s.user = {{"id", "user-2"}};
       },
       false},
      {"user without string id",
       [](Session& s) {
         s.user = {{"id", 7}};
       },
       false},
  };
  for (const auto& variant : variants) {
    // Built anew for each variant so that one change does not carry over into the next.
    std::optional<Session> session = test::make_session("access-1", "refresh-1");
    variant.change(*session);
    const auto checked = check_session_identity(session, identity);
    EXPECT_EQ(checked.has_value(), variant.same) << variant.name;
    if (!checked) {
      EXPECT_EQ(checked.error().message, "Your account changed before this request could finish.") << variant.name;
    }
  }
  // A user without a string id has the empty user id, and still compares.
  std::optional<Session> numeric = test::make_session("access-1", "refresh-1");
  // The number 7 reads as the user id "". That fails against "user-1" in the table above but
  // equals the empty id in the identity below.
  numeric->user = {{"id", 7}};
  EXPECT_TRUE(check_session_identity(numeric, SessionIdentity{"sess-1", "acct-1", ""}));
}

TEST_F(SessionAccess, SendsTheSessionTokenAndGivesTheBody) {
  install(test::make_session("access-1", "refresh-1"));
  serve_items_for("access-1");
  const auto items = request("GET", "/api/items");
  ASSERT_TRUE(items) << items.error().code;
  EXPECT_EQ(*items, json({{"items", 2}}));
  const auto sent = service.requests_to("/api/items");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-1");

  // The "error" member becomes the code and the remaining members become the details. Here
  // {"error": ..., "documentId": "doc-1"} leaves {"documentId": "doc-1"}, with the status 409 kept
  // beside it.
  service.on("POST", "/api/documents",
             FakeResponse::json(409, {{"error", "duplicate_confirmation_required"}, {"documentId", "doc-1"}}));
  const auto duplicate = request("POST", "/api/documents", json{{"name", "a.pdf"}});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().code, "duplicate_confirmation_required");
  EXPECT_EQ(duplicate.error().status, 409);
  EXPECT_EQ(duplicate.error().details, json({{"documentId", "doc-1"}}));
  EXPECT_EQ(service.requests_to("/api/documents")[0].body, R"({"name":"a.pdf"})");

  // The `..` segment would lead out of /api, and the caller gets an error about the path itself.
  const auto refused = request("GET", "/api/../admin");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "invalid_api_path");
  // Neither the 409 nor the refused path starts a refresh.
  EXPECT_TRUE(service.requests_to(kRefreshPath).empty());
}

TEST_F(SessionAccess, NoSessionForTheIdentitySendsNothing) {
  // The same empty slot gives "signed_out" from require_session, but a request made for an
  // identity reports "session_changed".
  const auto signed_out = request("GET", "/api/items");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().code, "session_changed");
  // The slot is filled this time, but for "acct-2" while the identity names "acct-1".
  install(test::make_session("access-1", "refresh-1", "acct-2"));
  const auto other = request("GET", "/api/items");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, "session_changed");
  // Looks at the whole log, not one path, so neither the request nor a refresh reached the
  // service.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(SessionAccess, AccountChangeWhileOnTheNetworkDropsTheReply) {
  struct Change {
    const char* name;
    std::function<void(SessionSlot&)> apply;
  };
  // Covers both ways the identity can stop holding: no session at all, and a valid session for
  // another account.
  const std::vector<Change> changes{
      {"signed out", [](SessionSlot& slot) { slot.session.reset(); }},
      {"other workspace", [](SessionSlot& slot) { slot.session = test::make_session("a-2", "r-2", "acct-2"); }},
  };
  for (const auto& change : changes) {
    install(test::make_session("access-1", "refresh-1"));
    // The closed gate holds back the reply, which fixes the order: request sent, account changed,
    // reply delivered. Each pass needs a new one because the previous gate is already open.
    auto gate = std::make_shared<Gate>();
    FakeResponse held = FakeResponse::json(200, {{"items", 2}});
    held.gate = gate;
    service.on("GET", "/api/items", held);
    // The log keeps the requests of earlier passes. The first pass waits for request 1 and the
    // second for request 2.
    const std::size_t before = service.requests_to("/api/items").size();

    auto pending = lumivare::testing::start_task(authorized_api_request(*state, identity, "GET", "/api/items", {}));
    ASSERT_TRUE(service.wait_for_requests(before + 1, "/api/items")) << change.name;
    // This needs the lock alone and still gets through while the reply is held, so a request does
    // not keep the session locked while it is on the network.
    change_slot(change.apply);
    gate->open();
    const auto reply = lumivare::testing::get_task_result(pending);
    ASSERT_FALSE(reply) << change.name;
    // The service answered 200, yet the caller gets the error: a reply fetched for the old account
    // is not handed out under the new one.
    EXPECT_EQ(reply.error(),
              new_command_error("session_changed", "Your account changed before this request could finish."))
        << change.name;
  }
}

TEST_F(SessionAccess, TokenRefreshedMeanwhileIsUsedWithoutAnotherRefresh) {
  install(test::make_session("access-1", "refresh-1"));
  auto gate = std::make_shared<Gate>();
  // Only the 401 waits at the gate. The second send, with "access-2", is answered at once.
  service.on("GET", "/api/items", [gate](const RecordedRequest& request) {
    if (request.header("Authorization") == "Bearer access-2") return FakeResponse::json(200, {{"items", 2}});
    FakeResponse denied = FakeResponse::json(401, {{"error", "unauthorized"}});
    denied.gate = gate;
    return denied;
  });
  auto pending = lumivare::testing::start_task(authorized_api_request(*state, identity, "GET", "/api/items", {}));
  ASSERT_TRUE(service.wait_for_requests(1, "/api/items"));
  // Another task renewed the same session while the first reply was held.
  change_slot([](SessionSlot& slot) { slot.session->accessToken = SecretBuffer("access-2"); });
  // The gate must open after the token has changed. Otherwise the 401 would find "access-1" still
  // current and ask for a refresh.
  gate->open();
  const auto reply = lumivare::testing::get_task_result(pending);
  ASSERT_TRUE(reply) << reply.error().code;
  EXPECT_EQ(*reply, json({{"items", 2}}));
  // The refused token "access-1" differs from the held "access-2", and that is enough to send
  // again with the held one.
  EXPECT_TRUE(service.requests_to(kRefreshPath).empty());
  const auto sent = service.requests_to("/api/items");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer access-2");
}

TEST_F(SessionAccess, FailedRefreshKeepsTheSession) {
  struct RefreshCase {
    const char* name;
    FakeResponse reply;
    CommandError error;
  };
  // None of these answers says that the refresh token was refused, so the session must survive
  // them. A 503 without a body falls back to the code "request_failed". A 200 is still a failure
  // when its JSON is not a complete session or when it is not JSON at all.
  const std::vector<RefreshCase> cases{
      {"server error", FakeResponse::json(500, {{"error", "internal"}}),
       CommandError{"internal", "Lumivare is temporarily unavailable. Try again shortly.", 500, std::nullopt}},
      {"empty server error", FakeResponse{.status = 503},
       CommandError{"request_failed", "Lumivare is temporarily unavailable. Try again shortly.", 503, std::nullopt}},
      {"not a session", FakeResponse::json(200, {{"accessToken", "only"}}),
       new_command_error("invalid_auth_response", "The session could not be refreshed.")},
      {"not JSON", FakeResponse::text(200, "<html>"),
       new_command_error("invalid_server_response", "Lumivare returned an unexpected response.")},
  };
  for (const auto& c : cases) {
    install(test::make_session("access-1", "refresh-1"));
    // The installed token gets a 401, which is what leads each case to the refresh.
    serve_items_for("never");
    service.on("POST", kRefreshPath, c.reply);
    // Read after install, so the difference below covers only the request and the token read that
    // follows it.
    const int reconciled_before = reconciliations;
    const auto reply = request("GET", "/api/items");
    ASSERT_FALSE(reply) << c.name;
    // The caller sees why the refresh failed, not the 401 that led to it.
    EXPECT_EQ(reply.error(), c.error) << c.name;
    EXPECT_EQ(held_access_token(), "access-1") << c.name;
    // The lost or kept session is settled after every failed refresh.
    EXPECT_EQ(reconciliations - reconciled_before, 2) << c.name;
  }
  const auto refreshes = service.requests_to(kRefreshPath);
  // One refresh for each case, so a failed refresh is not tried again within the same request.
  ASSERT_EQ(refreshes.size(), cases.size());
  // The refresh token travels in the body, with the account and device it belongs to. The next
  // check shows that no access token goes along in a header.
  EXPECT_EQ(refreshes[0].body, R"({"accountId":"acct-1","deviceId":"dev-1","refreshToken":"refresh-1"})");
  EXPECT_FALSE(refreshes[0].header("Authorization"));
  EXPECT_EQ(refreshes[0].header("Content-Type"), "application/json");
}

TEST_F(SessionAccess, RefreshWithoutSessionIsSignedOut) {
  // refresh_session works under the guard its caller passes in. Here that guard has the lock alone
  // and the slot is empty.
  auto guard = run_task(lock_session_for_change(*state));
  const auto refreshed = run_task(refresh_session(*state, guard));
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().code, "signed_out");
  // Without a session there is no refresh token to send, so the call ends before the network.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(SessionAccess, SessionLockFormsAndRelease) {
  // Readers share the lock: a reader's try never fails beside other readers.
  auto reader = try_lock_session(*state);
  ASSERT_TRUE(reader.has_value());
  // The awaited form also gets its shared hold at once, although `reader` is still held by this
  // same thread.
  auto awaited = run_task(lock_session(*state));
  // The guard is a temporary that lets go at the end of the statement, so only `reader` and
  // `awaited` remain to be released.
  EXPECT_TRUE(try_lock_session(*state).has_value());
  // A change needs it alone.
  EXPECT_FALSE(try_lock_session_for_change(*state).has_value());
  // Both shared holds must go before the exclusive try further down can succeed.
  release_session_guard(*reader);
  release_session_guard(awaited);
  // Releasing leaves the optional filled. The guard inside it stays but no longer owns the lock.
  EXPECT_FALSE(reader->owns_lock());

  // While a change holds it, both tries fail.
  auto change = try_lock_session_for_change(*state);
  ASSERT_TRUE(change.has_value());
  EXPECT_FALSE(try_lock_session(*state).has_value());
  EXPECT_FALSE(try_lock_session_for_change(*state).has_value());
  release_session_guard(*change);
  EXPECT_FALSE(change->owns_lock());
  EXPECT_TRUE(try_lock_session(*state).has_value());
}

// A 401 met while another task reads the session: the refresh waits for
// the reader, and from the moment it waits a reader's try fails (so a
// stream of readers cannot starve it); once it is done, tries succeed.
TEST_F(SessionAccess, ARefreshWaitsForReadersAndKeepsTheirTriesOut) {
  install(test::make_session("access-1", "refresh-1"));
  serve_items_for("never");
  auto gate = std::make_shared<Gate>();
  // The gate keeps the refresh in flight for as long as the test needs. Since a 500 stores and
  // deletes nothing, this test can do without a keyring.
  FakeResponse held = FakeResponse::json(500, {{"error", "internal"}});
  held.gate = gate;
  service.on("POST", kRefreshPath, held);

  auto reader = try_lock_session(*state);
  ASSERT_TRUE(reader.has_value());
  auto pending = lumivare::testing::start_task(authorized_api_request(*state, identity, "GET", "/api/items", {}));
  // The request could read its token beside the reader, so the one queued task is the refresh that
  // followed the 401.
  ASSERT_TRUE(queued_for_session(1));
  EXPECT_TRUE(service.requests_to(kRefreshPath).empty());
  EXPECT_FALSE(try_lock_session(*state).has_value());

  // The refresh can go out only after this release, which is why the log was still empty above.
  release_session_guard(*reader);
  ASSERT_TRUE(service.wait_for_requests(1, kRefreshPath));
  // Unlike an ordinary request, a refresh keeps the lock alone while it is on the network, so
  // readers cannot pick up a token that is about to be replaced.
  EXPECT_FALSE(try_lock_session(*state).has_value());
  gate->open();
  const auto reply = lumivare::testing::get_task_result(pending);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "internal");
  EXPECT_TRUE(try_lock_session(*state).has_value());
}

// A refresh that another task already made is found with a shared hold: a
// request that met the old token goes on with the new one beside a reader,
// without waiting for the lock alone.
TEST_F(SessionAccess, ARefreshAlreadyMadeIsFoundBesideReaders) {
  install(test::make_session("access-2", "refresh-2"));
  auto reader = try_lock_session(*state);
  ASSERT_TRUE(reader.has_value());
  // "access-1" is the token that was refused and the slot holds "access-2". The reader is still
  // held by this thread, so a wait for the lock alone would never end here.
  const auto next = run_task(
      refresh_unless_token_changed(*state, identity, SecretBuffer("access-1"), lumivare::errors::session_changed));
  ASSERT_TRUE(next) << next.error().code;
  EXPECT_EQ(next->view(), "access-2");
  EXPECT_TRUE(service.requests_to(kRefreshPath).empty());
}

// A successful or refused refresh also writes to or deletes from the keyring, so these tests
// compare the slot with the stored entry. Each begins without an entry.
class KeyringRefresh : public SessionAccess {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_KEYRING();
    ASSERT_TRUE(run_task(delete_stored_session(state->config)));
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped early, so the mode is checked again before anything is
    // deleted.
    if (test::keyring_mode() == "private") (void)run_task(delete_stored_session(state->config));
  }

  std::optional<std::string> stored_access_token() {
    // Three outcomes are kept apart: a failed read throws, a missing entry gives nothing, and a
    // found one gives its token. A broken keyring therefore cannot pass for a deleted entry.
    auto stored = run_task(load_stored_session(state->config));
    if (!stored) throw std::runtime_error("keyring read failed");
    if (!*stored) return std::nullopt;
    return std::string((*stored)->accessToken.view());
  }
};

TEST_F(KeyringRefresh, ConcurrentUnauthorizedRepliesShareOneRefresh) {
  install(test::make_session("access-1", "refresh-1"));
  ASSERT_TRUE(run_task(store_session(state->config, test::make_session("access-1", "refresh-1"))));
  auto gate = std::make_shared<Gate>();
  service.on("GET", "/api/items", [gate](const RecordedRequest& request) {
    if (request.header("Authorization") == "Bearer access-2") {
      // Echoing the query shows that each caller received the reply to its own request.
      return FakeResponse::json(200, {{"query", request.query}});
    }
    FakeResponse denied = FakeResponse::json(401, {{"error", "unauthorized"}});
    denied.gate = gate;
    return denied;
  });
  service.on("POST", kRefreshPath, FakeResponse::json(200, test::session_json("access-2", "refresh-2")));

  auto first = lumivare::testing::start_task(authorized_api_request(*state, identity, "GET", "/api/items?n=1", {}));
  auto second = lumivare::testing::start_task(authorized_api_request(*state, identity, "GET", "/api/items?n=2", {}));
  // Both requests meet the old token before either reply comes back.
  ASSERT_TRUE(service.wait_for_requests(2, "/api/items"));
  // Both 401s are let go together, so both requests come back with the same refused token and
  // compete for the refresh.
  gate->open();
  const auto first_reply = lumivare::testing::get_task_result(first);
  const auto second_reply = lumivare::testing::get_task_result(second);
  ASSERT_TRUE(first_reply) << first_reply.error().code;
  ASSERT_TRUE(second_reply) << second_reply.error().code;
  EXPECT_EQ(*first_reply, json({{"query", "n=1"}}));
  EXPECT_EQ(*second_reply, json({{"query", "n=2"}}));

  // Whichever request gets the lock first refreshes. The other then finds "access-2" in the slot
  // and uses it.
  EXPECT_EQ(service.requests_to(kRefreshPath).size(), 1u);
  const auto sent = service.requests_to("/api/items");
  // Two refused sends and two repeats make four. The gate opened only after the first two had
  // arrived, so entries 2 and 3 are the repeats.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].header("Authorization"), "Bearer access-2");
  EXPECT_EQ(sent[3].header("Authorization"), "Bearer access-2");
  EXPECT_EQ(held_access_token(), "access-2");
  EXPECT_EQ(stored_access_token(), "access-2");
}

TEST_F(KeyringRefresh, SecondUnauthorizedReplyIsNotRetried) {
  install(test::make_session("access-1", "refresh-1"));
  // The renewed token is refused as well, so the request meets a second 401 right after a refresh
  // that succeeded.
  serve_items_for("never");
  service.on("POST", kRefreshPath, FakeResponse::json(200, test::session_json("access-2", "refresh-2")));
  const auto reply = request("GET", "/api/items");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            (CommandError{"unauthorized", "Your session has expired. Sign in again.", 401, std::nullopt}));
  // One repeat is the limit. Without it, a service that refuses each new token would keep the
  // request refreshing forever.
  EXPECT_EQ(service.requests_to("/api/items").size(), 2u);
  EXPECT_EQ(service.requests_to(kRefreshPath).size(), 1u);
  // The renewed session is kept all the same.
  EXPECT_EQ(held_access_token(), "access-2");
  EXPECT_EQ(stored_access_token(), "access-2");
}

TEST_F(KeyringRefresh, RefusedRefreshDeletesTheEntryAndEmptiesTheSlot) {
  // Both statuses count as a refusal of the refresh token, unlike the 500 and 503 that leave the
  // session in place.
  for (const std::uint16_t status : {401, 403}) {
    // The previous pass removed both the slot's session and the stored entry, so each pass sets up
    // both again.
    install(test::make_session("access-1", "refresh-1"));
    ASSERT_TRUE(run_task(store_session(state->config, test::make_session("access-1", "refresh-1"))));
    serve_items_for("never");
    service.on("POST", kRefreshPath, FakeResponse::json(status, {{"error", "invalid_refresh_token"}}));
    const int reconciled_before = reconciliations;
    const auto reply = request("GET", "/api/items");
    ASSERT_FALSE(reply) << status;
    EXPECT_EQ(reply.error(), (CommandError{"invalid_refresh_token", "Your session has expired. Sign in again.", status,
                                           std::nullopt}));
    EXPECT_FALSE(held_access_token().has_value()) << status;
    EXPECT_FALSE(stored_access_token().has_value()) << status;
    EXPECT_EQ(reconciliations - reconciled_before, 2) << status;
  }
}

class NoKeyringRefresh : public SessionAccess {
 protected:
  void SetUp() override { REQUIRE_NO_KEYRING(); }
};

TEST_F(NoKeyringRefresh, SessionTheKeyringRefusesIsSignedOutAtTheService) {
  install(test::make_session("access-1", "refresh-1"));
  // The service would accept "access-2", so the failure below comes from storing the session and
  // not from the service.
  serve_items_for("access-2");
  service.on("POST", kRefreshPath, FakeResponse::json(200, test::session_json("access-2", "refresh-2")));
  service.on("POST", kLogoutPath, FakeResponse::json(200, json::object()));
  const auto reply = request("GET", "/api/items");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "secure_storage_unavailable");
  // The new session could not be stored and the old one has been replaced at the service, so the
  // slot keeps neither.
  EXPECT_FALSE(held_access_token().has_value());
  const auto logouts = service.requests_to(kLogoutPath);
  ASSERT_EQ(logouts.size(), 1u);
  // The logout carries the token just issued, which ends the session that could not be stored.
  EXPECT_EQ(logouts[0].header("Authorization"), "Bearer access-2");
  EXPECT_EQ(logouts[0].body, "{}");
  // The request itself is not sent again.
  EXPECT_EQ(service.requests_to("/api/items").size(), 1u);
}

TEST_F(NoKeyringRefresh, LogoutOutcomeIsIgnored) {
  // The logout is best effort: a refused one changes nothing.
  install(test::make_session("access-1", "refresh-1"));
  serve_items_for("access-2");
  service.on("POST", kRefreshPath, FakeResponse::json(200, test::session_json("access-2", "refresh-2")));
  // The expected results match those of the accepted logout: same error code, same empty slot.
  service.on("POST", kLogoutPath, FakeResponse{.status = 500});
  const auto reply = request("GET", "/api/items");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "secure_storage_unavailable");
  EXPECT_FALSE(held_access_token().has_value());
}

TEST_F(NoKeyringRefresh, RefusedRefreshKeepsTheSessionWhenTheEntryCannotBeDeleted) {
  install(test::make_session("access-1", "refresh-1"));
  serve_items_for("never");
  // With a working keyring this 403 would delete the entry and empty the slot. Here the delete
  // fails first.
  service.on("POST", kRefreshPath, FakeResponse::json(403, {{"error", "session_revoked"}}));
  const auto reply = request("GET", "/api/items");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "secure_storage_unavailable");
  // The missing status shows that the caller gets the storage error in place of the service's 403.
  EXPECT_FALSE(reply.error().status.has_value());
  // The slot is emptied only together with the entry, so a failed delete leaves the session in
  // use.
  EXPECT_EQ(held_access_token(), "access-1");
}

}  // namespace
}  // namespace lumivare::service
