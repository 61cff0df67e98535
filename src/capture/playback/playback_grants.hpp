#pragma once
// Playback grants: short-lived capabilities that open one recording to the
// local playback server. A grant is named by a random token (the path of
// its playback URL), lives below 24 hours, belongs to the session that made
// it, and carries a cancellation token that ends every transfer on it the
// moment the grant is removed. At most eight exist at a time.
//
// The map sits in playback's manager (PlaybackState), whose members alone
// take its locks.
//
// Lock order. The grants' plain mutex is taken after AppState's
// `account_lock` (the server's lookup holds that turn, copies the grant out
// under this mutex and only then tries `session_lock`), held only for a
// lookup, a new grant or a revocation and never while a transfer waits. A
// connection permit is waited for before a connection is accepted and held
// to its end, with no other lock held; nothing waits for one while holding
// the grants' mutex.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/command_error.hpp"
#include "base/guarded.hpp"
#include "capture/store/capture_types.hpp"
#include "runtime/async_semaphore.hpp"
#include "runtime/cancellation.hpp"
#include "service/session_access.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::capture {

using PlaybackInstant = std::chrono::steady_clock::time_point;
// The monotonic clock the grants are aged by; tests pass their own.
using PlaybackClock = std::function<PlaybackInstant()>;
inline PlaybackInstant playback_now() { return std::chrono::steady_clock::now(); }

inline constexpr std::chrono::seconds kPlaybackGrantLifetime{86'400};
inline constexpr std::size_t kMaxPlaybackGrants = 8;

struct PlaybackGrant {
  std::string recordingId;
  CaptureOwner owner;
  std::string sessionId;
  PlaybackInstant grantedAt;
  PlaybackInstant lastUsedAt;
  runtime::CancellationToken cancel;
};

using PlaybackGrantMap = std::map<std::string, PlaybackGrant>;

struct PlaybackTestAccess;

// Playback's manager, which start-up makes once and hands to the playback
// commands and the playback server: the grants, the port of the local
// playback server and its connection permits.
class PlaybackState {
 public:
  PlaybackState() = default;
  PlaybackState(const PlaybackState&) = delete;
  PlaybackState& operator=(const PlaybackState&) = delete;

  // Under the grants' lock, at `clock()`: removes the grants of other
  // sessions and the dead ones, then adds this one as the new grant of
  // `token` (the least recently used going while eight are held).
  // native_state_unavailable when the lock is poisoned.
  Result<void> hand_out_grant(std::string token, std::string recording_id, CaptureOwner owner, std::string session_id,
                              const PlaybackClock& clock);
  // A copy of the grant of `token`, marked used at `clock()`; none when no
  // grant has that token or the lock is poisoned.
  std::optional<PlaybackGrant> use_grant(const std::string& token, const PlaybackClock& clock);
  // Removes and cancels every grant (nothing when the lock is poisoned).
  void revoke_grants();

  // The playback server's port: 0 until it listens and again once it
  // stopped. Claiming succeeds only while no port is set.
  std::uint16_t port() const noexcept { return port_.load(); }
  bool claim_port(std::uint16_t port) noexcept;
  void release_port() noexcept { port_.store(0); }

  // One per open playback connection, so at most four are served at once.
  runtime::Task<runtime::SemaphorePermit> take_connection_permit();
  std::size_t free_connection_permits() const { return connection_permits_.available(); }

 private:
  friend struct PlaybackTestAccess;  // tests look at and age the grants

  Guarded<PlaybackGrantMap> grants_;
  std::atomic<std::uint16_t> port_{0};
  runtime::AsyncSemaphore connection_permits_{4};
};

// Not cancelled and younger than 24 hours (whole seconds); a clock reading
// before grantedAt counts as alive.
bool playback_grant_alive(const PlaybackGrant& grant, PlaybackInstant now);

// Alive, made for `owner` in the session of `identity`, whose account and
// user are the owner's.
bool playback_grant_matches(const PlaybackGrant& grant, const CaptureOwner& owner,
                            const service::SessionIdentity& identity, PlaybackInstant now);

// Removes (and cancels) every grant that is too old, of another session, or
// already cancelled.
void purge_playback_grants(PlaybackGrantMap& grants, std::string_view session_id, PlaybackInstant now);
// The grant used least recently; the first met among equals.
PlaybackGrantMap::iterator find_oldest_playback_grant(PlaybackGrantMap& grants);
void remove_playback_grant(PlaybackGrantMap& grants, PlaybackGrantMap::iterator grant);
// Evicts the least recently used grants until fewer than eight remain, then
// inserts.
void insert_playback_grant(PlaybackGrantMap& grants, std::string token, PlaybackGrant grant);

// Joins the revocation of playback's grants (every grant removed and
// cancelled; nothing waited for) to AppState's session_end. Start-up calls
// it once, before any command runs.
void join_playback_to_session_end(AppState& state, const std::shared_ptr<PlaybackState>& playback);

// The owner a session forms: the configured API origin without trailing
// "/", the session's account and user.
CaptureOwner playback_owner(std::string_view api_origin, const service::SessionIdentity& identity);

// Tries a shared hold of `session_lock` without waiting: session_refreshing
// ("Your session is updating...") while a change holds it or waits for it;
// otherwise the current session's identity, or nothing when signed out.
Result<std::optional<service::SessionIdentity>> check_playback_session(AppState& state);

// The check before a file is opened and before every block: alive, and,
// when the session lock is free, matching the current session (a held lock,
// such as a token refresh, lets the transfer go on).
bool playback_grant_still_valid(AppState& state, const PlaybackGrant& grant, PlaybackInstant now);

}  // namespace lumivare::capture
