#include "capture/commands/background/optimization_task.hpp"

#include <utility>

#include "capture/commands/background/capture_optimization.hpp"
#include "core/app_state.hpp"

namespace lumivare::capture {

runtime::Task<void> run_capture_compression_task(std::shared_ptr<CaptureStore> store, CaptureOwner owner,
                                                 std::string id) {
  // The worker records its own outcome; only a worker that did not complete
  // needs the record fixed here.
  auto compress = [store, owner, id] { (void)compress_capture_worker(*store, owner, id); };
  if (co_await runtime::run_blocking_to_end(std::move(compress))) co_return;
  // A failure here has nothing left to record it with.
  auto mark_failed = [store, owner, id] { (void)mark_compression_failed(*store, owner, id); };
  (void)co_await runtime::run_blocking_to_end(std::move(mark_failed));
}

void spawn_capture_compression(const std::shared_ptr<AppState>& state, std::string id, CaptureOwner owner) {
  if (!state || !state->captures) return;
  runtime::spawn(run_capture_compression_task(state->captures, std::move(owner), std::move(id)));
}

}  // namespace lumivare::capture
