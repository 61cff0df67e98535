/*
 * Keeps the table of playback grants and decides whether one still counts. A new grant is added
 * under the table's lock after dead and foreign-session grants are purged and, if the table is
 * still full, the least recently used are evicted. Use hands out a copy, which the caller judges
 * later against the clock and the signed-in session without holding that lock. Removal and
 * revocation cancel a grant's token, which is how the holder of a copy learns that it has ended.
 */
#include "capture/playback/playback_grants.hpp"

#include <memory>

#include "base/errors.hpp"
#include "base/guarded.hpp"
#include "capture/commands/capture_owner_resolution.hpp"
#include "core/app_state.hpp"

namespace lumivare::capture {

bool playback_grant_alive(const PlaybackGrant& grant, PlaybackInstant now) {
  if (grant.cancel.is_cancelled()) return false;
  if (now < grant.grantedAt) return true;
  // The age is cut down to whole seconds first: 86,399.9 s becomes 86,399 and is alive, while
  // exactly 86,400 s is not.
  return std::chrono::duration_cast<std::chrono::seconds>(now - grant.grantedAt) < kPlaybackGrantLifetime;
}

bool playback_grant_matches(const PlaybackGrant& grant, const CaptureOwner& owner,
                            const service::SessionIdentity& identity, PlaybackInstant now) {
  return playback_grant_alive(grant, now) && capture_owner_eq(owner, grant.owner) &&
         grant.sessionId == identity.sessionId && identity.accountId == owner.accountId &&
         identity.userId == owner.userId;
}

void remove_playback_grant(PlaybackGrantMap& grants, PlaybackGrantMap::iterator grant) {
  // Cancelled while the entry still exists: erase destroys it, and transfers working from a copy
  // would otherwise run on.
  grant->second.cancel.cancel();
  grants.erase(grant);
}

void purge_playback_grants(PlaybackGrantMap& grants, std::string_view session_id, PlaybackInstant now) {
  for (auto it = grants.begin(); it != grants.end();) {
    // Taken before a possible erase, which in a std::map invalidates just the erased iterator.
    const auto next = std::next(it);
    if (!playback_grant_alive(it->second, now) || it->second.sessionId != session_id) remove_playback_grant(grants, it);
    it = next;
  }
}

PlaybackGrantMap::iterator find_oldest_playback_grant(PlaybackGrantMap& grants) {
  // An empty map yields end(), which must not be passed to remove_playback_grant;
  // insert_playback_grant asks only while the map holds at least eight.
  auto oldest = grants.begin();
  for (auto it = grants.begin(); it != grants.end(); ++it) {
    if (it->second.lastUsedAt < oldest->second.lastUsedAt) oldest = it;
  }
  return oldest;
}

void insert_playback_grant(PlaybackGrantMap& grants, std::string token, PlaybackGrant grant) {
  while (grants.size() >= kMaxPlaybackGrants) remove_playback_grant(grants, find_oldest_playback_grant(grants));
  grants.insert_or_assign(std::move(token), std::move(grant));
}

Result<void> PlaybackState::hand_out_grant(std::string token, std::string recording_id, CaptureOwner owner,
                                           std::string session_id, const PlaybackClock& clock) {
  auto held = grants_.lock();
  if (!held) return fail(errors::native_state_unavailable);
  const PlaybackInstant now = clock();
  // Must come before session_id is moved into the new grant below.
  purge_playback_grants(**held, session_id, now);
  insert_playback_grant(**held, std::move(token),
                        PlaybackGrant{.recordingId = std::move(recording_id),
                                      .owner = std::move(owner),
                                      .sessionId = std::move(session_id),
                                      .grantedAt = now,
                                      .lastUsedAt = now,
                                      .cancel = runtime::CancellationToken()});
  return {};
}

std::optional<PlaybackGrant> PlaybackState::use_grant(const std::string& token, const PlaybackClock& clock) {
  auto held = grants_.lock();
  if (!held) return std::nullopt;
  const auto found = (**held).find(token);
  if (found == (**held).end()) return std::nullopt;
  // Stamped in the map before copying, since eviction reads the stamp there. Age and session are
  // not judged here; the caller does that on the copy.
  found->second.lastUsedAt = clock();
  return found->second;
}

void PlaybackState::revoke_grants() {
  auto held = grants_.lock();
  if (!held) return;
  for (auto& [token, grant] : **held) grant.cancel.cancel();
  (**held).clear();
}

bool PlaybackState::claim_port(std::uint16_t port) noexcept {
  std::uint16_t unset = 0;
  // Stores the port only if the value is still 0, in one atomic step, so two concurrent claims
  // cannot both succeed. A failed exchange writes the current port into the local `unset`, which
  // is dropped.
  return port_.compare_exchange_strong(unset, port);
}

runtime::Task<runtime::SemaphorePermit> PlaybackState::take_connection_permit() {
  return connection_permits_.acquire();
}

void join_playback_to_session_end(AppState& state, const std::shared_ptr<PlaybackState>& playback) {
  state.session_end.join({.revoke_grants = [playback] { playback->revoke_grants(); }});
}

CaptureOwner playback_owner(std::string_view api_origin, const service::SessionIdentity& identity) {
  return CaptureOwner{std::string(capture_owner_origin(api_origin)), identity.accountId, identity.userId};
}

Result<std::optional<service::SessionIdentity>> check_playback_session(AppState& state) {
  auto guard = service::try_lock_session(state);
  if (!guard) return fail(errors::session_refreshing_playback);
  // An empty optional means signed out, a failure means the lock was busy:
  // playback_grant_still_valid stops on the first and goes on with the second.
  if (!(*guard)->session) return std::optional<service::SessionIdentity>();
  return std::optional(service::session_identity(*(*guard)->session));
}

bool playback_grant_still_valid(AppState& state, const PlaybackGrant& grant, PlaybackInstant now) {
  if (!playback_grant_alive(grant, now)) return false;
  auto session = check_playback_session(state);
  if (!session) return true;
  if (!*session) return false;
  return playback_grant_matches(grant, playback_owner(state.config.apiBaseUrl, **session), **session, now);
}

}  // namespace lumivare::capture
