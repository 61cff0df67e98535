#pragma once
// The registry of work that belongs to the signed-in session. The layers
// that own such work (the live transcript, playback, document uploads) sit
// above the service client, so they register here at start-up how their
// work is ended; sign-out, a lost session and a workspace switch run the
// registered steps without knowing those layers.
//
// Registration happens at start-up, before any command runs; the steps are
// copied out under the registry's mutex and run without it, so a step may
// take its own locks. A step must not wait for anything.

#include <functional>
#include <mutex>
#include <vector>

#include "base/command_error.hpp"

namespace lumivare {
struct AppState;
}

namespace lumivare::service {

class SessionBoundWork {
 public:
  using Step = std::function<void(AppState&)>;
  using ClearStep = std::function<Result<void>(AppState&)>;

  // Work that runs for the session and stops with it, such as the running
  // live transcript. The step never fails; a poisoned lock makes it do
  // nothing.
  void add_session_work(Step cancel);
  // Revokes the playback grants, cancelling each grant's token.
  void add_playback_revocation(Step revoke);
  // What a sign-out clears from memory, such as the picked documents; a
  // poisoned lock gives native_state_unavailable.
  void add_sign_out_clearing(ClearStep clear);

  // Run in registration order. A step that throws is skipped: ending the
  // session must go on.
  void cancel_session_work(AppState& state) const noexcept;
  void revoke_playback(AppState& state) const noexcept;
  // Every step runs; the first failure is answered.
  Result<void> clear_after_sign_out(AppState& state) const noexcept;

 private:
  mutable std::mutex mutex_;  // guards the three lists; held only to copy them
  std::vector<Step> session_work_;
  std::vector<Step> playback_;
  std::vector<ClearStep> sign_out_clearing_;
};

}  // namespace lumivare::service
