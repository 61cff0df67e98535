#include "capture/commands/live_transcript_port.hpp"

#include "base/errors.hpp"

namespace lumivare::capture {
namespace {

class AbsentLiveTranscript final : public LiveTranscriptPort {
 public:
  Result<service::SessionIdentity> prepare_live_owner(AppState&, const CaptureOwner&) const override {
    return fail(errors::live_transcript_unavailable);
  }

  Result<void> start_live_transcript(AppState&, std::string_view, const CaptureOwner&, const service::SessionIdentity&,
                                     LiveAudioReceiver audio) const override {
    audio.close_live_audio_receiver();
    return fail(errors::live_transcript_unavailable);
  }

  void send_live_control(AppState&, const CaptureOwner&, std::string_view, LiveControl) const override {}

  void forget_live_transcript(AppState&, const CaptureOwner&, std::string_view) const override {}

  void overlay_live_status(AppState&, const CaptureOwner&, nlohmann::json&) const override {}
};

}  // namespace

std::shared_ptr<const LiveTranscriptPort> absent_live_transcript() {
  static const auto absent = std::make_shared<const AbsentLiveTranscript>();
  return absent;
}

}  // namespace lumivare::capture
