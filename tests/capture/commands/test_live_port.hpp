#pragma once
// A live transcript for the recording commands' tests: it serves every
// owner, keeps the audio receiver of each started session for the test to
// read, and counts the clean-ups after removals.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "capture/commands/live_transcript_port.hpp"

namespace lumivare::capture::testing {

class TestLivePort final : public LiveTranscriptPort {
 public:
  struct Started {
    std::string id;
    std::shared_ptr<LiveAudioReceiver> audio;
  };

  Result<service::SessionIdentity> prepare_live_owner(AppState&, const CaptureOwner& owner) const override {
    return service::SessionIdentity{"sess-1", owner.accountId, owner.userId};
  }

  Result<void> start_live_transcript(AppState&, std::string_view id, const CaptureOwner&,
                                     const service::SessionIdentity&, LiveAudioReceiver audio) const override {
    std::lock_guard lock(mutex_);
    started_.push_back(Started{std::string(id), std::make_shared<LiveAudioReceiver>(std::move(audio))});
    return {};
  }

  void send_live_control(AppState&, const CaptureOwner&, std::string_view, LiveControl) const override {}

  void overlay_live_status(AppState&, const CaptureOwner&, nlohmann::json& record) const override {
    if (record.value("liveRequested", false)) record["liveTranscript"] = {{"state", "test"}};
  }

  void forget_live_transcript(AppState&, const CaptureOwner& owner, std::string_view id) const override {
    std::lock_guard lock(mutex_);
    forgotten_.emplace_back(owner.accountId + "/" + std::string(id));
  }

  std::vector<Started> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::vector<std::string> forgotten() const {
    std::lock_guard lock(mutex_);
    return forgotten_;
  }

 private:
  mutable std::mutex mutex_;  // guards started_ and forgotten_
  mutable std::vector<Started> started_;
  mutable std::vector<std::string> forgotten_;
};

}  // namespace lumivare::capture::testing
