/*
 * Holds the rules for who may write a recording's status and which live sessions are still in
 * force. find_live_status hands out the statuses and makes room for new ones, and set_live_status
 * writes only for the session whose uuid the status carries. Sessions hang together through their
 * previous links, newest first, and the walks here take one link's lock at a time. Eviction spares
 * the recordings of sessions alive in that chain.
 */
#include "capture/live/live_state.hpp"

#include <set>

#include "base/errors.hpp"
#include "base/json_members.hpp"
#include "base/pass_on.hpp"
#include "core/app_state.hpp"
#include "service/workspace_role.hpp"

namespace lumivare::capture {

bool live_session_matches_owner(const service::Session& session, const CaptureOwner& owner,
                                const service::SessionIdentity* identity) {
  if (session.accountId != owner.accountId) return false;
  if (!json_string_is(session.user, "id", owner.userId)) return false;
  if (!service::role_may_record(service::workspace_role(session))) return false;
  if (identity == nullptr) return true;
  return session.sessionId == identity->sessionId && session.accountId == identity->accountId &&
         owner.userId == identity->userId;
}

namespace {

// A reference to the session's previous one, taken under its link's lock
// (released before the caller lets go of `session`); nothing when poisoned.
std::optional<SharedLiveSession> previous_of(const LiveSessionHandle& session) {
  auto link = session.previous.lock();
  if (!link) return std::nullopt;
  return **link;
}

// The capture ids of the alive sessions in the running session's chain.
// The running slot is held while the chain is walked.
Result<std::set<std::string>> alive_chain_ids(LiveTranscriptState& state) {
  return state.change_running([](SharedLiveSession& running) -> Result<std::set<std::string>> {
    std::set<std::string> ids;
    SharedLiveSession session = running;
    while (session) {
      // A cancelled or finished session adds no id, but the walk goes on, since an older one
      // behind it may still be alive.
      if (session->alive()) ids.insert(session->capture_id);
      auto previous = previous_of(*session);
      if (!previous) break;
      session = std::move(*previous);
    }
    return ids;
  });
}

// The status of `id` in `map`, held under the statuses' lock.
Result<SharedLiveStatus> find_or_add_status(LiveTranscriptState& state, LiveStatuses& map, const CaptureOwner& owner,
                                            std::string_view id) {
  if (auto found = map.find(std::string(id)); found != map.end()) {
    if (!capture_owner_eq(found->second.owner, owner)) return fail(errors::live_transcript_unavailable);
    return found->second.status;
  }
  // The first idle entry in id order goes, not the oldest. With a, b, c and d kept and only a and
  // b alive, c is erased and the new entry makes four again. Code that still holds c's status
  // keeps a valid object that the map no longer leads to.
  if (map.size() >= kMaxLiveStatuses) {
    auto alive = alive_chain_ids(state);
    if (!alive) return pass_on(alive);
    auto idle = map.end();
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (!alive->contains(it->first)) {
        idle = it;
        break;
      }
    }
    if (idle == map.end()) return fail(errors::live_transcript_unavailable);
    map.erase(idle);
  }
  auto status = std::make_shared<Guarded<LiveStatus>>();
  if (auto fresh = status->lock()) (*fresh)->owner = owner;
  map.emplace(std::string(id), LiveStatusEntry{owner, status});
  return status;
}

}  // namespace

Result<SharedLiveStatus> find_live_status(LiveTranscriptState& state, const CaptureOwner& owner, std::string_view id) {
  return state.change_statuses([&](LiveStatuses& map) { return find_or_add_status(state, map, owner, id); });
}

void set_live_status(LiveTranscriptState& state, const LiveSessionHandle& handle, std::string_view word,
                     std::optional<std::string_view> reason, bool gap) {
  auto status = find_live_status(state, handle.owner, handle.capture_id);
  if (!status) return;
  auto locked = (*status)->lock();
  if (!locked) return;
  LiveStatus& live = locked->get();
  // A session that was replaced on this recording, or whose status was dropped and made anew,
  // stops here.
  if (live.session_id != handle.session_uuid) return;
  // The last comparison runs only when both reasons are present, so neither dereference meets an
  // empty optional.
  const bool reason_differs = live.reason.has_value() != reason.has_value() || (reason && *live.reason != *reason);
  // The revision moves only on a real change. Repeating "listening" with the same reason leaves it
  // alone; reporting a gap moves it once, as the flag then stays set.
  if (live.state != word || reason_differs || (gap && !live.gap)) {
    live.state = std::string(word);
    live.reason = reason ? std::optional<std::string>(std::string(*reason)) : std::nullopt;
    live.gap = live.gap || gap;
    live.revision = state.next_revision();
  }
}

void stop_live_session_handle(const LiveSessionHandle& handle) {
  handle.cancel.cancel();
  auto first = previous_of(handle);
  if (!first) return;
  SharedLiveSession next = std::move(*first);
  while (next) {
    next->cancel.cancel();
    // The older reference is copied out before `next` is replaced, which may free the session just
    // cancelled.
    auto after = previous_of(*next);
    if (!after) return;
    next = std::move(*after);
  }
}

bool same_live_session(LiveTranscriptState& state, const LiveSessionHandle& handle) {
  if (handle.cancel.is_cancelled() || handle.finished.is_cancelled()) return false;
  auto same = state.change_running([&handle](SharedLiveSession& running) -> Result<bool> {
    if (!running) return false;
    if (running->session_uuid == handle.session_uuid) return true;
    // A replaced session passes only with a control value: start_session cancels a predecessor
    // without one and lets others drain. An empty slot refuses even those.
    return handle.control_value().has_value();
  });
  return same.value_or(false);
}

void stop_running_live_session(LiveTranscriptState& state) {
  // Emptied under the slot's lock but cancelled after it is released, so the chain is walked
  // without holding the slot.
  auto taken = state.change_running(
      [](SharedLiveSession& slot) -> Result<SharedLiveSession> { return std::exchange(slot, nullptr); });
  if (taken && *taken) stop_live_session_handle(**taken);
}

}  // namespace lumivare::capture
