#pragma once
// The post-stop optimization task: the optimization of one stopped
// recording run on the blocking pool, with the record put right when the
// worker does not complete. Spawned by capture_stop, by
// capture_retry_compression and by the status ticker.

#include <functional>
#include <memory>
#include <string>

#include "capture/store/capture_store.hpp"
#include "capture/store/capture_types.hpp"
#include "runtime/runtime.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::capture {

// Runs the optimization of recording `id` on the blocking pool; a worker
// that does not complete leaves an "encoding" optimization "failed".
runtime::Task<void> run_capture_compression_task(std::shared_ptr<CaptureStore> store, CaptureOwner owner,
                                                 std::string id);

// Starts run_capture_compression_task as a detached task and returns.
void spawn_capture_compression(const std::shared_ptr<AppState>& state, std::string id, CaptureOwner owner);

using SpawnCompression = std::function<void(const std::shared_ptr<AppState>&, std::string, CaptureOwner)>;

}  // namespace lumivare::capture
