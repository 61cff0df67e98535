#pragma once
// The status ticker: one task from start-up to exit that every 15 s
// restarts the signed-in owner's due work (at most one optimization per
// pass, and the upload work of recordings waiting for it).
//
// Lock order: a pass waits for `session_lock` only before it queues for
// `account_lock`, holds `account_lock` for the whole pass, and only tries
// `session_lock` while it holds it.

#include <chrono>
#include <functional>
#include <memory>

#include "capture/commands/background/optimization_task.hpp"
#include "capture/commands/capture_seams.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/capture_types.hpp"
#include "runtime/runtime.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::capture {

struct TickerOptions {
  std::chrono::steady_clock::duration period = std::chrono::seconds(15);
  // Empty: the ticker starts no uploads.
  BeginCaptureUpload begin_capture_upload;
  SpawnCompression spawn_compression = &spawn_capture_compression;
};

// One pass for the state's signed-in owner.
runtime::Task<void> run_ticker_pass(shell::AppHandle* app, const std::shared_ptr<AppState>& state,
                                    const TickerOptions& options);

// Never returns: a pass at once, then one every period; ticks that fell due
// during a long pass follow back to back. `state_of` answers the registered
// AppState (its absence is fatal).
runtime::Task<void> run_capture_status_ticker(shell::AppHandle* app,
                                              std::function<std::shared_ptr<AppState>()> state_of,
                                              TickerOptions options);

// Spawns the ticker for a running program, after AppState is registered.
void spawn_status_ticker(shell::AppHandle& app, const CaptureSeams& seams);

}  // namespace lumivare::capture
