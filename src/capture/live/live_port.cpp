/*
 * Implements the recording commands' port by passing each call on to the live transcript's free
 * functions, adding the shared live state and, for a start, the session runner, which the port's
 * own signatures leave out.
 */
#include "capture/live/live_port.hpp"

#include "base/errors.hpp"
#include "capture/live/live_overlay.hpp"
#include "core/app_state.hpp"

namespace lumivare::capture {
namespace {

class LiveTranscript final : public LiveTranscriptPort {
 public:
  LiveTranscript(std::shared_ptr<LiveTranscriptState> live, LiveSessionRunner runner)
      : live_(std::move(live)), runner_(std::move(runner)) {}

  Result<service::SessionIdentity> prepare_live_owner(AppState& state, const CaptureOwner& owner) const override {
    // The namespace is written out because the bare name would find this member and hide the free
    // function.
    return capture::prepare_live_owner(state, owner);
  }

  Result<void> start_live_transcript(AppState& state, std::string_view id, const CaptureOwner& owner,
                                     const service::SessionIdentity& identity, LiveAudioReceiver audio) const override {
    // The stored runner is passed without being moved, so it serves later starts too, whereas the
    // receiver is used up by this one.
    return capture::start_live_transcript(state, live_, runner_, id, owner, identity, std::move(audio));
  }

  void send_live_control(AppState& /*state*/, const CaptureOwner& owner, std::string_view id,
                         LiveControl value) const override {
    capture::send_live_control(*live_, owner, id, value);
  }

  void forget_live_transcript(AppState& /*state*/, const CaptureOwner& owner, std::string_view id) const override {
    capture::forget_live_transcript(*live_, owner, id);
  }

  void overlay_live_status(AppState& /*state*/, const CaptureOwner& owner, nlohmann::json& record) const override {
    capture::overlay_live_status(*live_, owner, record);
  }

 private:
  // Shared because each session's task holds a share as well and may outlast this port.
  std::shared_ptr<LiveTranscriptState> live_;
  LiveSessionRunner runner_;
};

}  // namespace

std::shared_ptr<const LiveTranscriptPort> make_live_transcript_port(std::shared_ptr<LiveTranscriptState> live,
                                                                    LiveSessionRunner runner) {
  return std::make_shared<const LiveTranscript>(std::move(live), std::move(runner));
}

}  // namespace lumivare::capture
