#pragma once
// The one registry of work that belongs to the signed-in session. The
// subsystems that own such work (the recording store, the live transcript,
// playback, document uploads) sit in layers above the core and the service
// client, so each joins here at start-up with the steps that end its part;
// sign-out, a lost session, a workspace switch and quitting run the steps
// without knowing those layers.
//
// Joining happens at start-up, before any command runs. The steps are
// copied out under the registry's mutex and run without it, so a step may
// take its own locks; none of them waits for anything but the settling of
// active recordings, which blocks and runs on the blocking pool.

#include <functional>
#include <mutex>
#include <vector>

#include "base/command_error.hpp"

namespace lumivare {

// What one subsystem does when the session ends. Every step is optional; a
// subsystem fills in the ones it has work for.
struct SessionParticipant {
  // Stops the work that runs for the session, such as the running live
  // transcript. Never fails; a poisoned lock makes it do nothing.
  std::function<void()> cancel_work{};
  // Withdraws what the session handed out, such as the playback grants
  // (each grant's token cancelled). Never fails.
  std::function<void()> revoke_grants{};
  // What a sign-out clears from memory, such as the picked documents; a
  // poisoned lock gives native_state_unavailable.
  std::function<Result<void>()> clear_after_sign_out{};
  // Whether a recording is active, which keeps the account from changing
  // and the program from quitting. Asked on the main thread too: it takes
  // no lock that anyone holds for long.
  std::function<bool()> has_active_capture{};
  // Settles every active recording of a session that ended by itself.
  // Blocks on files and threads: run it on the blocking pool.
  std::function<Result<void>()> settle_active_captures{};
};

class SessionEndRegistry {
 public:
  void join(SessionParticipant participant);

  // Run in joining order. A step that throws is skipped: ending the session
  // must go on.
  void cancel_work() const noexcept;
  void revoke_grants() const noexcept;
  // Every step runs; the first failure is answered.
  Result<void> clear_after_sign_out() const noexcept;
  // True when any participant has an active recording; a step that throws
  // counts as active, so that nobody quits past a recording it cannot see.
  bool has_active_capture() const noexcept;
  // The settling of every active recording as a job for the blocking pool.
  // The job holds its own copies of the steps, so it may outlive the
  // registry's owner; every step runs and the first failure is answered.
  std::function<Result<void>()> settle_active_captures_job() const;

 private:
  std::vector<SessionParticipant> participants() const;

  mutable std::mutex mutex_;  // guards participants_; held only to copy it
  std::vector<SessionParticipant> participants_;
};

}  // namespace lumivare
