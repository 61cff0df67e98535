#pragma once
// A captures folder with a recording that asked for a live transcript, the
// live state, and a running session handle that owns the recording's
// status.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/crypto.hpp"
#include "capture/live/live_state.hpp"
#include "capture/live/live_state_access.hpp"
#include "capture/live/transcript_store.hpp"
#include "capture/store/store_fixture.hpp"
#include "capture/store/store_test_support.hpp"

namespace lumivare::capture::testing {

inline const std::string kStreamId = "6f9619ff-8b86-4011-b42d-00c04fc964ff";

inline std::string segment_id(int number) { return kStreamId + ":" + std::to_string(number); }

class LiveFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    CaptureManifest made = new_record(new_id());
    made.liveRequested = true;
    made.state = "recording";
    made.sampleRate = 16000;
    record = add_record(made);
  }

  // A handle as start_live_transcript makes it, made the running session.
  SharedLiveSession running_handle(const CaptureManifest& of) {
    auto handle = std::make_shared<LiveSessionHandle>();
    handle->capture_id = of.id;
    handle->owner = of.owner;
    handle->identity = {"sess-1", of.owner.accountId, of.owner.userId};
    handle->session_uuid = *uuid_v4();
    set_running_session(live, handle);
    return handle;
  }

  // The recording's status, owned by `handle`.
  SharedLiveStatus owned_status(const LiveSessionHandle& handle) {
    auto status = find_live_status(live, handle.owner, handle.capture_id);
    EXPECT_TRUE(status.has_value());
    (*(*status)->lock())->session_id = handle.session_uuid;
    return *status;
  }

  std::filesystem::path transcript_path() const { return captures() / record.id / "live-transcript.ndjson"; }

  LiveStatus status_copy(const SharedLiveStatus& status) { return **status->lock(); }

  LiveTranscriptState live;
  CaptureManifest record;
};

}  // namespace lumivare::capture::testing
