// The command frame's races: sign-out and account changes while a command
// waits for account_lock, a busy session_lock at the re-check, bodies in
// arrival order, and a body that ends abnormally.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/commands/capture_frame.hpp"
#include "commands_fixture.hpp"
#include "service/session_access.hpp"

namespace lumivare::capture {
namespace {

using namespace testing;  // the store and command fixtures

class CaptureFrameTest : public CaptureCommandsTest {
 protected:
  // Waits until `count` coroutines queue for account_lock.
  void wait_for_waiters(std::size_t count) {
    ASSERT_TRUE(wait_until([&] { return state->account_lock.waiting() >= count; }));
  }

  // Runs just the opening step of a command and reduces it to a word. On success the lock belongs
  // to the local result and is released when the coroutine ends, so a caller can expect
  // account_lock to be free.
  runtime::Task<std::string> preamble_code(RoleCheck role) {
    auto locked = co_await lock_capture_store_for_owner(*state, role);
    co_return locked ? std::string("locked") : locked.error().code;
  }
};

TEST_F(CaptureFrameTest, AnAccountChangeWhileWaitingIsSeenAtTheReCheck) {
  struct Case {
    std::function<void(service::SessionSlot&)> change;
    std::string code;
  };
  // Each change hits a different check: no session, another account, an unusable user id, and a
  // role that may not record.
  const std::vector<Case> cases{
      {[](service::SessionSlot& slot) { slot.session.reset(); }, "signed_out"},
      {[](service::SessionSlot& slot) { slot.session->accountId = "acct-2"; }, "capture_owner_changed"},
      {[](service::SessionSlot& slot) { slot.session->user["id"] = ""; }, "native_state_unavailable"},
      {[](service::SessionSlot& slot) { slot.session->role = "viewer"; }, "forbidden"},
  };
  for (const Case& c : cases) {
    install(session_of());
    // The test holds account_lock itself, which makes the command read its owner and then queue.
    // The session is changed only once it is seen waiting, so the first read found the old session
    // and only the second can notice.
    auto account = run(lock_auth_mutex(*state));
    auto waiting = lumivare::testing::start_task(preamble_code(RoleCheck::may_record));
    wait_for_waiters(1);
    change_slot(c.change);
    account.unlock();
    EXPECT_EQ(lumivare::testing::get_task_result(waiting), c.code);
    // A refusal at the re-check comes after the lock was obtained, so it must also give the lock
    // back.
    EXPECT_FALSE(state->account_lock.is_held());
  }
}

TEST_F(CaptureFrameTest, ASessionBeingChangedAtTheReCheckIsSessionRefreshing) {
  auto account = run(lock_auth_mutex(*state));
  auto waiting = lumivare::testing::start_task(preamble_code(RoleCheck::any_role));
  wait_for_waiters(1);
  // Taken only after the command has queued, because its first look at the session needs this lock
  // too. It is held to the end of the test, so a re-check that waited for it would never finish.
  auto session = run(service::lock_session_for_change(*state));
  account.unlock();
  EXPECT_EQ(lumivare::testing::get_task_result(waiting), "session_refreshing");
  EXPECT_FALSE(state->account_lock.is_held());
}

TEST_F(CaptureFrameTest, ASessionBeingReadAtTheReCheckIsNoObstacle) {
  auto account = run(lock_auth_mutex(*state));
  auto waiting = lumivare::testing::start_task(preamble_code(RoleCheck::any_role));
  wait_for_waiters(1);
  // Another command resolving its owner at that instant.
  auto reader = run(service::lock_session(*state));
  account.unlock();
  EXPECT_EQ(lumivare::testing::get_task_result(waiting), "locked");
  EXPECT_FALSE(state->account_lock.is_held());
}

TEST_F(CaptureFrameTest, BodiesRunOneAfterAnotherInArrivalOrder) {
  std::mutex order_mutex;  // guards order
  std::vector<int> order;
  // The number is a parameter and so is kept in the coroutine itself, whereas the loop variable it
  // comes from moves on. The lambda and the captured locals outlive the coroutines, since all of
  // them are awaited below.
  const auto command = [&](int number) -> runtime::Task<void> {
    auto locked = co_await lock_capture_store_for_owner(*state, RoleCheck::may_record);
    if (!locked) co_return;
    CaptureBody<int> body = [&, number]() -> Result<int> {
      std::lock_guard lock(order_mutex);
      order.push_back(number);
      return number;
    };
    (void)co_await run_capture_body(std::move(locked->account), std::move(body));
  };
  auto account = run(lock_auth_mutex(*state));
  std::vector<std::future<void>> commands;
  for (int number = 0; number < 4; ++number) {
    commands.push_back(lumivare::testing::start_task(command(number)));
    // Each command must be in the queue before the next one starts. After number 2, for example,
    // three waiters are expected; without this step the order of arrival would be left to chance.
    wait_for_waiters(static_cast<std::size_t>(number) + 1);
  }
  account.unlock();
  for (auto& pending : commands) lumivare::testing::get_task_result(pending);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(CaptureFrameTest, ABodyThatThrowsIsNativeStateUnavailableAndFreesTheLock) {
  // The closure is a temporary that lives until the end of this statement. The coroutine uses its
  // captured pointer, which works because run finishes the task before returning.
  auto result = run([this]() -> runtime::Task<Result<int>> {
    auto account = co_await lock_auth_mutex(*state);
    // The exception must become an ordinary error result, and the lock that was moved into the
    // call must be released on that path too.
    CaptureBody<int> body = []() -> Result<int> { throw std::runtime_error("broken body"); };
    co_return co_await run_capture_body(std::move(account), std::move(body));
  }());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "native_state_unavailable");
  EXPECT_FALSE(state->account_lock.is_held());
}

}  // namespace
}  // namespace lumivare::capture
