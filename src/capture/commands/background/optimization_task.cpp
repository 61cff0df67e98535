#include "capture/commands/background/optimization_task.hpp"

#include <utility>

#include "capture/commands/background/capture_optimization.hpp"
#include "core/app_state.hpp"

namespace lumivare::capture {

runtime::Task<void> run_capture_compression_task(std::shared_ptr<CaptureStore> store, CaptureOwner owner,
                                                 std::string id) {
  // The worker records its own outcome; only a worker that did not complete
  // needs the record fixed here.
  bool completed = false;
  auto compress = [store, owner, id] { (void)compress_capture_worker(*store, owner, id); };
  try {
    co_await runtime::run_blocking(std::move(compress));
    completed = true;
  } catch (...) {
    completed = false;
  }
  if (completed) co_return;
  auto mark_failed = [store, owner, id] { (void)mark_compression_failed(*store, owner, id); };
  try {
    co_await runtime::run_blocking(std::move(mark_failed));
  } catch (...) {
    // Nothing is left to record it with.
  }
}

void spawn_capture_compression(const std::shared_ptr<AppState>& state, std::string id, CaptureOwner owner) {
  if (!state || !state->captures) return;
  runtime::spawn(run_capture_compression_task(state->captures, std::move(owner), std::move(id)));
}

}  // namespace lumivare::capture
