/*
 * Starts, steers and forgets live sessions. A start looks at the running slot, chains a new handle
 * behind an unfinished session, claims the recording's status if nothing ran before, puts the
 * handle in the slot and spawns its task. Behind a predecessor the claim comes later, when
 * live_session_snapshot_blocking rewrites the status for the new session. Controls and removals
 * look a session up in the slot, so they match only the newest one, while older sessions are
 * reached through the previous links.
 */
#include "capture/live/live_start.hpp"

#include <utility>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "capture/live/transcript_store.hpp"
#include "core/app_state.hpp"

namespace lumivare::capture {
namespace {

// A chain of this many sessions is stopped whole before a new one starts.
constexpr std::size_t kMaxChain = 4;

std::size_t chain_length(const SharedLiveSession& first) {
  std::size_t count = 0;
  SharedLiveSession session = first;
  while (session) {
    ++count;
    // The older session is copied out under the link's lock, and `session` moves on only after the
    // lock is released. Dropping the last reference while its own link is locked would destroy a
    // held mutex.
    SharedLiveSession previous;
    {
      auto link = session->previous.lock();
      if (!link) break;
      previous = **link;
    }
    session = std::move(previous);
  }
  return count;
}

Result<void> start_session(AppState& state, const std::shared_ptr<LiveTranscriptState>& live,
                           const LiveSessionRunner& runner, std::string_view id, const CaptureOwner& owner,
                           const service::SessionIdentity& identity, LiveAudioReceiver& audio) {
  // A finished session may still sit in the slot. It counts as none, so the new session has
  // nothing to wait for.
  auto unfinished = live->change_running([](SharedLiveSession& running) -> Result<SharedLiveSession> {
    if (running && !running->finished.is_cancelled()) return running;
    return nullptr;
  });
  if (!unfinished) return pass_on(unfinished);
  SharedLiveSession previous = std::move(*unfinished);
  if (previous) {
    if (chain_length(previous) >= kMaxChain) {
      // With D, C, B and A in the chain the count is 4: all four are cancelled, then D's link to C
      // is cut. The new session links to D alone, so its chain is two long.
      stop_live_session_handle(*previous);
      auto link = previous->previous.lock_or_error();
      if (!link) return pass_on(link);
      link->get().reset();
    }
    // A session asked to stop or pause is left to drain and finish.
    if (!previous->control_value()) previous->cancel.cancel();
  }
  auto uuid = uuid_v4();
  if (!uuid) return fail(errors::native_state_unavailable);
  auto handle = std::make_shared<LiveSessionHandle>();
  handle->capture_id = std::string(id);
  handle->owner = owner;
  handle->identity = identity;
  handle->session_uuid = std::move(*uuid);
  if (auto link = handle->previous.lock()) link->get() = previous;

  // Looked up even behind a predecessor, so another owner's status or a lack of room fails the
  // start before the slot changes.
  auto status = find_live_status(*live, owner, id);
  if (!status) return pass_on(status);
  // A draining predecessor may still be reporting on this same recording, and set_live_status lets
  // it only while the status carries its uuid. Writing the new uuid here would cut off its last
  // state changes.
  if (!previous) {
    auto locked = (*status)->lock_or_error();
    if (!locked) return pass_on(locked);
    LiveStatus& taken = locked->get();
    taken.session_id = handle->session_uuid;
    taken.state = std::string(kLiveConnecting);
    taken.reason.reset();
    taken.partial_text.clear();
    taken.partial_segment_id.reset();
    taken.revision = live->next_revision();
  }
  // This comes before the spawn because same_live_session refuses a handle that is neither in the
  // slot nor has a control value.
  auto installed = live->change_running([&handle](SharedLiveSession& running) -> Result<void> {
    running = handle;
    return {};
  });
  if (!installed) return pass_on(installed);
  // The receiver is moved only here, past the last failure, so the caller can still close it after
  // each error above.
  runtime::spawn(runner(state, live, std::move(handle), std::move(audio)));
  return {};
}

}  // namespace

Result<service::SessionIdentity> prepare_live_owner(AppState& state, const CaptureOwner& owner) {
  auto guard = service::try_lock_session(state);
  if (!guard) return fail(errors::session_refreshing_live);
  const std::optional<service::Session>& session = (*guard)->session;
  if (!session || !live_session_matches_owner(*session, owner, nullptr)) {
    return fail(errors::live_transcript_unavailable);
  }
  return service::SessionIdentity{session->sessionId, owner.accountId, owner.userId};
}

Result<void> start_live_transcript(AppState& state, const std::shared_ptr<LiveTranscriptState>& live,
                                   const LiveSessionRunner& runner, std::string_view id, const CaptureOwner& owner,
                                   const service::SessionIdentity& identity, LiveAudioReceiver audio) {
  auto started = start_session(state, live, runner, id, owner, identity, audio);
  // A failed start closes the channel, so the writer's tap detaches.
  if (!started) audio.close_live_audio_receiver();
  return started;
}

void send_live_control(LiveTranscriptState& state, const CaptureOwner& owner, std::string_view id, LiveControl value) {
  (void)state.change_running([&](SharedLiveSession& running) -> Result<void> {
    // Sent under the slot's lock, so no other session can take the slot between the check and the
    // send. start_session reads this value to decide whether a predecessor may drain.
    if (running && running->capture_id == id && capture_owner_eq(running->owner, owner)) running->control.send(value);
    return {};
  });
}

void forget_live_transcript(LiveTranscriptState& state, const CaptureOwner& owner, std::string_view id) {
  // The session leaves the slot first, then its status goes. A status change that comes late finds
  // a fresh status with an empty session id, which does not match, and is ignored.
  auto stopped = state.change_running([&](SharedLiveSession& running) -> Result<SharedLiveSession> {
    if (running && running->capture_id == id && capture_owner_eq(running->owner, owner))
      return std::exchange(running, nullptr);
    return nullptr;
  });
  if (stopped && *stopped) stop_live_session_handle(**stopped);
  (void)state.change_statuses([&id](LiveStatuses& statuses) -> Result<void> {
    statuses.erase(std::string(id));
    return {};
  });
}

Result<LiveSessionSnapshot> live_session_snapshot_blocking(CaptureStore& store, const LiveSessionHandle& handle,
                                                           LiveTranscriptState& state) {
  auto record = get_capture_with_live_status(store, handle.owner, handle.capture_id);
  if (!record) return pass_on(record);
  auto path = ensure_live_transcript_file(store, handle.owner, handle.capture_id);
  if (!path) return pass_on(path);
  auto status = find_live_status(state, handle.owner, handle.capture_id);
  if (!status) return pass_on(status);
  {
    auto locked = (*status)->lock();
    if (!locked) return fail(errors::live_transcript_unavailable);
    LiveStatus& taken = locked->get();
    // From here on set_live_status ignores the session that owned the status before. The gap flag
    // is left as it was.
    taken.session_id = handle.session_uuid;
    taken.partial_text.clear();
    taken.partial_segment_id.reset();
    taken.state = std::string(kLiveConnecting);
    taken.reason.reset();
    taken.revision = state.next_revision();
    if (auto loaded = load_live_preview(taken, *path); !loaded) return pass_on(loaded);
  }
  // Only once the status is free again: a reply that finds the status
  // locked and the snapshot ready would show the default "stopped" in
  // place of "connecting".
  handle.snapshot_ready.store(true, std::memory_order_release);
  return LiveSessionSnapshot{record->state, record->sampleRate, std::move(*path)};
}

}  // namespace lumivare::capture
