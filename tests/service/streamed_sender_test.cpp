// The sender of streamed bodies against the fake service: how many sends a
// reply sequence takes under each rule, what the caller gets back, and a
// 401 met with a token another task already renewed.

#include "service/streamed_sender.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "service/service_error.hpp"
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

constexpr const char* kPath = "/api/blobs/1/raw";
// The text is 14 bytes long, and that length is also what the Content-Length check expects.
constexpr std::string_view kBody = "streamed bytes";
// The error text the tests hand to the rules. Seeing the code "stopped" shows that the caller's
// own error came back.
constexpr ErrorText kStopped{"stopped", "Stopped."};

// The whole body at the first read.
class TextSource final : public RequestBodySource {
 public:
  // Copies what fits and moves on, so the end of the body is a read of 0 bytes. With room for 4096
  // it gives 14 and then 0; with room for 10 it would give 10, 4 and 0.
  std::optional<std::size_t> read(std::span<char> room) noexcept override {
    const std::size_t n = std::min(room.size(), kBody.size() - at_);
    std::memcpy(room.data(), kBody.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  // The position only moves forward, so a source serves one send and a repeat needs a new one.
  std::size_t at_ = 0;
};

// Starts each test signed in with "access-1" and counts two things separately: the requests that
// reached the scripted handler and the bodies that were opened.
class StreamedSender : public ::testing::Test {
 protected:
  StreamedSender() {
    auto guard = run_task(lock_session_for_change(*state));
    guard->session = test::make_session("access-1", "refresh-1");
  }

  // Answers the sends in turn with `replies`, the last one for ever after.
  void script(std::vector<FakeResponse> replies) {
    service.on("PUT", kPath, [this, replies = std::move(replies)](const RecordedRequest&) {
      // fetch_add gives the count before this send, so the first send gets reply 0. With three
      // replies the indexes run 0, 1, 2, 2 and so on. The list must not be empty, or size() - 1
      // would wrap around.
      const std::size_t n = sends.fetch_add(1);
      return replies[std::min(n, replies.size() - 1)];
    });
  }

  StreamedRequest request(bool read_success_body = true) {
    StreamedRequest made;
    made.path = kPath;
    made.content_type = "application/octet-stream";
    made.read_success_body = read_success_body;
    // The request carries a way to open the body instead of the body itself, so each send can read
    // from the beginning.
    made.open_body = [this]() -> Result<StreamedBody> {
      ++opened;
      return StreamedBody{std::make_shared<TextSource>(), kBody.size(), 4096};
    };
    return made;
  }

  FakeService service;
  std::unique_ptr<AppState> state = test::state_for(service);
  SessionIdentity identity{"sess-1", "acct-1", "user-1"};
  std::atomic<std::size_t> sends{0};
  // A plain int is enough because tests read it only after the send has finished.
  int opened = 0;
};

TEST_F(StreamedSender, SendsUnderItsRules) {
  const FakeResponse ok = FakeResponse::json(200, {{"partNumber", 1}});
  const FakeResponse unavailable = FakeResponse::json(503, {{"error", "service_unavailable"}});
  const FakeResponse unauthorized = FakeResponse::json(401, {{"error", "unauthorized"}});
  const FakeResponse not_json = FakeResponse::text(200, "<html>", "text/html");
  // `sends` is the limit given to the rules and `sent` is how many requests should really go out.
  // `waits` lists the numbers passed to wait_before, in order.
  struct Case {
    const char* name;
    std::vector<FakeResponse> replies;
    int sends;
    bool retry_all;
    bool read_success_body;
    std::size_t sent;
    // The reply's body, or the error's code.
    std::optional<json> body;
    std::string code;
    std::vector<int> waits;
  };
  // No wait comes before the first send, so three sends give the waits 1 and 2. The limit counts
  // all sends, not just repeats: with a limit of 3 and a lasting 503, the third failure is the one
  // returned.
  const std::vector<Case> cases{
      {"the first success", {ok}, 4, true, true, 1, json{{"partNumber", 1}}, "", {}},
      {"a failure sent again after its waits",
       {unavailable, unavailable, ok},
       4,
       true,
       true,
       3,
       json{{"partNumber", 1}},
       "",
       {1, 2}},
      {"the last send's failure", {unavailable}, 3, true, true, 3, std::nullopt, "service_unavailable", {1, 2}},
      {"a failure the rule does not send again",
       {unavailable, ok},
       4,
       false,
       true,
       1,
       std::nullopt,
       "service_unavailable",
       {}},
      {"one send takes a 401 as the reply",
       {unauthorized, ok},
       1,
       true,
       true,
       1,
       std::nullopt,
       map_service_error(401, json{{"error", "unauthorized"}}).code,
       {}},
      {"a success body left unread", {not_json}, 1, false, false, 1, json(nullptr), "", {}},
      {"a success body that is not JSON, once read, is final",
       {not_json, ok},
       4,
       true,
       true,
       1,
       std::nullopt,
       "invalid_server_response",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply script indexes by this counter, so without the reset a later case would begin in
    // the middle of its list.
    sends = 0;
    opened = 0;
    script(c.replies);
    auto waits = std::make_shared<std::vector<int>>();
    StreamedSendRules rules(kStopped);
    rules.sends = c.sends;
    // When this is left unset, a 503 is final even though the limit would allow more sends.
    if (c.retry_all) rules.retryable = [](const CommandError&) { return true; };
    // Records the number and returns at once, so the test checks the waits without spending any
    // time on them.
    rules.wait_before = [waits](int next) -> runtime::Task<void> {
      waits->push_back(next);
      co_return;
    };
    const auto reply = run_task(send_authorized_stream(*state, identity, request(c.read_success_body), rules));
    EXPECT_EQ(sends.load(), c.sent);
    // Each send opens the body exactly once, repeats included.
    EXPECT_EQ(opened, static_cast<int>(c.sent));
    EXPECT_EQ(*waits, c.waits);
    if (c.body) {
      ASSERT_TRUE(reply) << reply.error().code;
      EXPECT_EQ(reply->body, *c.body);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().code, c.code);
    }
  }
  // The log spans all cases, so entry 0 is the single send of the first one.
  const auto sent = service.requests_to(kPath);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(sent[0].header("Content-Length"), std::to_string(kBody.size()));
  EXPECT_FALSE(sent[0].header("Accept"));
  EXPECT_EQ(sent[0].body, kBody);
  // One case did meet a 401, but its limit of one send left no repeat to refresh for.
  EXPECT_TRUE(service.requests_to("/api/auth/desktop/refresh").empty());
}

TEST_F(StreamedSender, NothingIsSentWhenCancelledOrWithoutABody) {
  script({FakeResponse::json(200, json::object())});
  StreamedSendRules rules(kStopped);
  // Cancelled before the call starts, so the result is the error given to the rules.
  rules.cancel.cancel();
  const auto cancelled = run_task(send_authorized_stream(*state, identity, request(), rules));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, "stopped");

  StreamedRequest without = request();
  // Replaces the counting open_body, and its failure is passed on to the caller as it is.
  without.open_body = []() -> Result<StreamedBody> { return fail(kStopped); };
  const auto unopened =
      run_task(send_authorized_stream(*state, identity, std::move(without), StreamedSendRules(kStopped)));
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().code, "stopped");

  // The slot holds "acct-1", so a request made for "acct-2" is turned away.
  SessionIdentity other = identity;
  other.accountId = "acct-2";
  const auto changed = run_task(send_authorized_stream(*state, other, request(), StreamedSendRules(kStopped)));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "session_changed");
  // The cancelled call and the one for the other account ended before a body was opened. The
  // failing open_body does not count here.
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(service.requests_to(kPath).empty());
}

TEST_F(StreamedSender, A401WithATokenRenewedMeanwhileIsSentAgainWithIt) {
  auto gate = std::make_shared<Gate>();
  // Holds back only the 401 for the old token, which gives the test time to renew it.
  service.on("PUT", kPath, [gate](const RecordedRequest& request) {
    if (request.header("Authorization") == "Bearer access-2") return FakeResponse::json(200, {{"ok", true}});
    FakeResponse denied = FakeResponse::json(401, {{"error", "unauthorized"}});
    denied.gate = gate;
    return denied;
  });
  StreamedSendRules rules(kStopped);
  // The second send is what allows a repeat after the 401. No retry rule is set, so the repeat
  // comes from the changed token alone.
  rules.sends = 2;
  auto pending = lumivare::testing::start_task(send_authorized_stream(*state, identity, request(), rules));
  // Once the request has arrived, it is certain to carry "access-1".
  ASSERT_TRUE(service.wait_for_requests(1, kPath));
  {
    // The block ends the guard before the gate opens. If it were still held, the sender could not
    // read the new token and the test would wait forever.
    auto guard = run_task(lock_session_for_change(*state));
    guard->session->accessToken = SecretBuffer("access-2");
  }
  gate->open();
  const auto reply = lumivare::testing::get_task_result(pending);
  ASSERT_TRUE(reply) << reply.error().code;
  EXPECT_EQ(reply->body, json({{"ok", true}}));
  const auto sent = service.requests_to(kPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer access-2");
  // The repeat carries the whole body again, not what was left over from the first send.
  EXPECT_EQ(sent[1].body, kBody);
  EXPECT_TRUE(service.requests_to("/api/auth/desktop/refresh").empty());
}

}  // namespace
}  // namespace lumivare::service
