#include "capture/commands/live_transcript_port.hpp"

#include <utility>

#include "base/errors.hpp"
#include "base/pass_on.hpp"

namespace lumivare::capture {
namespace {

class AbsentLiveTranscript final : public LiveTranscriptPort {
 public:
  Result<service::SessionIdentity> prepare_live_owner(AppState&, const CaptureOwner&) const override {
    return fail(errors::live_transcript_unavailable);
  }

  Result<void> start_live_transcript(AppState&, std::string_view, const CaptureOwner&, const service::SessionIdentity&,
                                     LiveAudioReceiver audio) const override {
    // The receiver was moved in, so it is closed here before the refusal; a tap holding the sender
    // can then detach instead of feeding a channel nobody reads.
    audio.close_live_audio_receiver();
    return fail(errors::live_transcript_unavailable);
  }

  void send_live_control(AppState&, const CaptureOwner&, std::string_view, LiveControl) const override {}

  void forget_live_transcript(AppState&, const CaptureOwner&, std::string_view) const override {}

  void overlay_live_status(AppState&, const CaptureOwner&, nlohmann::json&) const override {}
};

}  // namespace

Result<PreparedLiveSession> prepare_live_session(const LiveTranscriptPort& live, AppState& state,
                                                 const CaptureOwner& owner, bool wanted) {
  std::optional<service::SessionIdentity> identity;
  if (wanted) {
    auto checked = live.prepare_live_owner(state, owner);
    if (!checked) return pass_on(checked);
    identity = std::move(*checked);
  }
  // The channel is made even when no transcript is wanted; an empty `identity` is what later keeps
  // the session from starting.
  auto [sender, receiver] = new_live_audio_channel();
  return PreparedLiveSession{std::move(identity), std::move(sender), std::move(receiver)};
}

void start_prepared_live_session(const LiveTranscriptPort& live, AppState& state, const CaptureOwner& owner,
                                 std::string_view id, PreparedLiveSession& prepared, nlohmann::json& reply) {
  if (prepared.identity) {
    (void)live.start_live_transcript(state, id, owner, *prepared.identity, std::move(prepared.receiver));
  }
  live.overlay_live_status(state, owner, reply);
}

std::shared_ptr<const LiveTranscriptPort> absent_live_transcript() {
  // Built on the first call and then shared by each caller.
  static const auto absent = std::make_shared<const AbsentLiveTranscript>();
  return absent;
}

}  // namespace lumivare::capture
