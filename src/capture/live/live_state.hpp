#pragma once
// The process-wide live-transcript manager: one status per recording as the
// web interface sees it, and the one running live session with the chain
// of older sessions it waits for. Its slot and its statuses are reached
// only through its members, which take their locks.
//
// Lock order (all plain mutexes, held briefly, never across an await, and
// taken after AppState's account_lock, the session slot's session_lock and
// the recording store's locks when those are held): the statuses, then the
// running slot, then a handle's previous link; a status before the running
// slot (the store checks the session while it holds the status). A
// status's mutex is the only one held across file work, and only on the
// blocking pool. The record overlay only tries these locks.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/command_error.hpp"
#include "base/guarded.hpp"
#include "capture/commands/live_transcript_port.hpp"
#include "capture/live/transcript_segment.hpp"
#include "capture/store/capture_types.hpp"
#include "core/command_handles.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/watch.hpp"
#include "service/session_access.hpp"

namespace lumivare::capture {

// The state words of a status.
inline constexpr std::string_view kLiveConnecting = "connecting";
inline constexpr std::string_view kLiveListening = "listening";
inline constexpr std::string_view kLivePaused = "paused";
inline constexpr std::string_view kLiveStopped = "stopped";
inline constexpr std::string_view kLiveFinalizing = "finalizing";
inline constexpr std::string_view kLiveLimited = "limited";
inline constexpr std::string_view kLiveUnavailable = "unavailable";

// The transcript kept in memory beside live-transcript.ndjson.
struct LivePreview {
  std::vector<Segment> segments;          // every stored version, in sequence order
  std::vector<std::string> segment_ids;   // each distinct id once, first-seen order
  std::map<std::string, Segment> latest;  // id to its newest stored version
  std::uint64_t file_bytes = 0;           // bytes of the complete lines
  bool loaded = false;
};

struct LiveStatus {
  CaptureOwner owner;
  std::string session_id;  // the session uuid that owns this status
  std::string state{kLiveStopped};
  std::optional<std::string> reason;
  bool gap = false;  // sticky: never set back to false
  std::uint64_t revision = 0;
  std::string partial_text;
  std::optional<std::string> partial_segment_id;
  LivePreview preview;
};

using SharedLiveStatus = std::shared_ptr<Guarded<LiveStatus>>;

struct LiveStatusEntry {
  CaptureOwner owner;
  SharedLiveStatus status;
};

// None is the watch's first value.
using LiveControlValue = std::optional<LiveControl>;

struct LiveSessionHandle {
  std::string capture_id;
  CaptureOwner owner;
  service::SessionIdentity identity;
  std::string session_uuid;
  runtime::CancellationToken cancel;
  runtime::CancellationToken finished;
  runtime::WatchChannel<LiveControlValue> control{LiveControlValue{}};
  // The session that was running when this one started; a leaf lock.
  mutable Guarded<std::shared_ptr<LiveSessionHandle>> previous;
  mutable std::atomic<bool> snapshot_ready{false};

  // Neither cancelled nor finished.
  bool alive() const { return !cancel.is_cancelled() && !finished.is_cancelled(); }
  // The control value now (the watch's own lock, briefly).
  LiveControlValue control_value() const { return control.get(); }
};

using SharedLiveSession = std::shared_ptr<LiveSessionHandle>;

// Recording id to its status.
using LiveStatuses = std::map<std::string, LiveStatusEntry>;

class LiveTranscriptState {
 public:
  LiveTranscriptState() = default;
  LiveTranscriptState(const LiveTranscriptState&) = delete;
  LiveTranscriptState& operator=(const LiveTranscriptState&) = delete;

  // Runs `use` (SharedLiveSession&: the running session, empty when none
  // runs) -> Result<...> under the running slot's lock;
  // native_state_unavailable when it is poisoned.
  template <class Use>
  std::invoke_result_t<Use&, SharedLiveSession&> change_running(Use&& use) {
    auto running = running_.lock_or_error();
    if (!running) return std::unexpected(std::move(running.error()));
    return use(running->get());
  }
  // As change_running when the lock is free now; nothing when it is held or
  // poisoned.
  template <class Use>
  std::optional<std::invoke_result_t<Use&, const SharedLiveSession&>> try_running(Use&& use) {
    auto running = running_.try_lock();
    if (!running) return std::nullopt;
    return use(std::as_const(running->get()));
  }

  // Runs `use` (LiveStatuses&) -> Result<...> under the statuses' lock;
  // native_state_unavailable when it is poisoned. It may take the running
  // slot (the statuses come first).
  template <class Use>
  std::invoke_result_t<Use&, LiveStatuses&> change_statuses(Use&& use) {
    auto entries = entries_.lock_or_error();
    if (!entries) return std::unexpected(std::move(entries.error()));
    return use(entries->get());
  }
  // As change_statuses when the lock is free now; nothing when it is held or
  // poisoned.
  template <class Use>
  std::optional<std::invoke_result_t<Use&, const LiveStatuses&>> try_statuses(Use&& use) {
    auto entries = entries_.try_lock();
    if (!entries) return std::nullopt;
    return use(std::as_const(entries->get()));
  }

  // A fresh revision: unique and increasing across the process.
  std::uint64_t next_revision() noexcept { return revision_counter_.fetch_add(1, std::memory_order_relaxed) + 1; }

  // Set once by start-up, before any session starts (null in tests): the
  // session task announces a session that ended by itself through it.
  void set_app(shell::AppHandle* app) noexcept { app_ = app; }
  shell::AppHandle* app() const noexcept { return app_; }

 private:
  Guarded<SharedLiveSession> running_;
  Guarded<LiveStatuses> entries_;
  std::atomic<std::uint64_t> revision_counter_{0};
  shell::AppHandle* app_ = nullptr;
};

// The most statuses kept while none of them can be evicted.
inline constexpr std::size_t kMaxLiveStatuses = 4;

// True when the session can serve `owner` (same account, the user's string
// "id", a recording role) and, when `identity` is given, is that identity.
bool live_session_matches_owner(const service::Session& session, const CaptureOwner& owner,
                                const service::SessionIdentity* identity);

// The status of `id`, created when missing (evicting one of a recording
// without an alive session when four are kept). Another owner's status,
// or no room, is live_transcript_unavailable; a poisoned lock
// native_state_unavailable.
Result<SharedLiveStatus> find_live_status(LiveTranscriptState& state, const CaptureOwner& owner, std::string_view id);

// The session task's only way to change state, reason and gap; does
// nothing once another session owns the status. Never fails visibly.
void set_live_status(LiveTranscriptState& state, const LiveSessionHandle& handle, std::string_view word,
                     std::optional<std::string_view> reason, bool gap);

// Cancels the session and every session of its chain.
void stop_live_session_handle(const LiveSessionHandle& handle);

// Whether `handle` may still change its recording's transcript: the
// running session, or a replaced one draining after a pause or stop.
bool same_live_session(LiveTranscriptState& state, const LiveSessionHandle& handle);

// Takes the running session out and stops it (sign-out and quit).
void stop_running_live_session(LiveTranscriptState& state);

}  // namespace lumivare::capture
