// The status ticker: what one pass restarts, and its schedule (a pass at
// once, overdue passes back to back) with a short injected period.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../commands_fixture.hpp"
#include "capture/commands/background/capture_ticker.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/time.hpp"

namespace lumivare::capture {
namespace {

using namespace testing;  // the store and command fixtures

class CaptureTickerTest : public CaptureCommandsTest {
 protected:
  CaptureTickerTest() {
    options.begin_capture_upload = [this](shell::AppHandle*, AppState&, std::string id,
                                          CaptureOwner) -> runtime::Task<Result<void>> {
      {
        std::lock_guard lock(mutex);
        uploads.push_back(std::move(id));
      }
      co_return Result<void>();
    };
    options.spawn_compression = [this](const std::shared_ptr<AppState>&, std::string id, const CaptureOwner&) {
      std::lock_guard lock(mutex);
      optimizations.push_back(std::move(id));
    };
  }

  CaptureManifest with_state(std::string_view word, std::string created, bool unsynced_marker = false) {
    CaptureManifest record = new_record(new_id(), session_owner());
    record.state = std::string(word);
    record.createdAt = std::move(created);
    if (unsynced_marker) record.markers.push_back(CaptureMarker{new_id(), 0, std::nullopt, record.createdAt, false});
    return add_record(record);
  }

  std::vector<std::string> taken_uploads() {
    std::lock_guard lock(mutex);
    return uploads;
  }
  std::vector<std::string> taken_optimizations() {
    std::lock_guard lock(mutex);
    return optimizations;
  }

  std::mutex mutex;  // guards uploads and optimizations
  std::vector<std::string> uploads;
  std::vector<std::string> optimizations;
  TickerOptions options;
};

TEST_F(CaptureTickerTest, APassStartsOneOptimizationAndTheDueUploadWork) {
  const CaptureManifest older = with_state("saved_local", "2026-01-01T00:00:00.000Z");
  const CaptureManifest newer = with_state("saved_local", "2026-01-03T00:00:00.000Z");
  (void)with_state("saved_local", "2026-01-02T00:00:00.000Z");
  const CaptureManifest waiting = with_state("upload_waiting", "2025-12-01T00:00:00.000Z");
  const CaptureManifest processing = with_state("processing", "2025-12-02T00:00:00.000Z");
  const CaptureManifest unsynced = with_state("ready", "2025-12-03T00:00:00.000Z", true);
  (void)with_state("processing_failed", "2025-12-04T00:00:00.000Z");
  (void)with_state("ready", "2025-12-05T00:00:00.000Z");
  (void)with_state("upload_paused", "2025-12-06T00:00:00.000Z");
  CaptureManifest foreign = new_record(new_id(), owner_b());
  foreign.state = "upload_waiting";
  (void)add_record(foreign);

  run(run_ticker_pass(&app, state, options));
  // The newest pending one, in the summaries' order.
  EXPECT_EQ(taken_optimizations(), std::vector<std::string>{newer.id});
  std::vector<std::string> expected{unsynced.id, processing.id, waiting.id};
  EXPECT_EQ(taken_uploads(), expected);
  EXPECT_FALSE(state->account_lock.is_held());

  // While an optimization runs, a pass starts none.
  CaptureStoreTestAccess::compression_busy(*state->captures).store(true);
  run(run_ticker_pass(&app, state, options));
  EXPECT_EQ(taken_optimizations().size(), 1U);
  EXPECT_EQ(taken_uploads().size(), 6U);
  (void)older;
}

TEST_F(CaptureTickerTest, APassForNoOneThatMayRecordDoesNothing) {
  (void)with_state("upload_waiting", "2025-12-01T00:00:00.000Z");
  change_slot([](service::SessionSlot& slot) { slot.session->role = "viewer"; });
  run(run_ticker_pass(&app, state, options));
  change_slot([](service::SessionSlot& slot) { slot.session.reset(); });
  run(run_ticker_pass(&app, state, options));
  EXPECT_TRUE(taken_uploads().empty());
}

TEST_F(CaptureTickerTest, TheFirstPassRunsAtOnceAndOverduePassesFollowBackToBack) {
#if defined(__SANITIZE_THREAD__)
  // Back to back is told from a period's wait by the gaps between passes,
  // which a slowed sanitizer run may stretch; the schedule is checked by the
  // plain run.
  GTEST_SKIP();
#endif
  (void)with_state("upload_waiting", "2025-12-01T00:00:00.000Z");
  auto lookup = [this] { return state; };

  // A pass at once: with a period of a day, any pass at all came at once.
  options.period = std::chrono::hours(24);
  runtime::CancellationToken first_stop;
  auto first = lumivare::testing::start_task(
      runtime::with_cancellation(first_stop, run_capture_status_ticker(&app, lookup, options)));
  ASSERT_TRUE(wait_until([&] { return !taken_uploads().empty(); }));
  first_stop.cancel();
  EXPECT_FALSE(lumivare::testing::get_task_result(first));
  EXPECT_EQ(taken_uploads().size(), 1U);

  // Held behind account_lock for more than two periods: the first pass and
  // the two ticks that fell due meanwhile run back to back once it is free.
  // Ticks that only restarted the schedule would leave a whole period
  // before the third pass.
  constexpr auto kPeriod = std::chrono::milliseconds(600);
  options.period = kPeriod;
  std::vector<runtime::Clock::time_point> passes;
  options.begin_capture_upload = [this, &passes](shell::AppHandle*, AppState&, std::string id,
                                                 CaptureOwner) -> runtime::Task<Result<void>> {
    {
      std::lock_guard lock(mutex);
      uploads.push_back(std::move(id));
      passes.push_back(runtime::Clock::now());
    }
    co_return Result<void>();
  };
  auto account = run(lock_auth_mutex(*state));
  runtime::CancellationToken held_stop;
  auto held = lumivare::testing::start_task(
      runtime::with_cancellation(held_stop, run_capture_status_ticker(&app, lookup, options)));
  std::this_thread::sleep_for(kPeriod * 5 / 2);
  EXPECT_EQ(taken_uploads().size(), 1U);
  account.unlock();
  ASSERT_TRUE(wait_until([&] { return taken_uploads().size() >= 4; }));
  held_stop.cancel();
  EXPECT_FALSE(lumivare::testing::get_task_result(held));
  std::lock_guard lock(mutex);
  ASSERT_GE(passes.size(), 3U);
  EXPECT_LT(passes[1] - passes[0], kPeriod);
  EXPECT_LT(passes[2] - passes[1], kPeriod);
}

}  // namespace
}  // namespace lumivare::capture
