#pragma once
// A signed-in shared state with a recording store in a throw-away folder
// and the playback grants installed, for the playback URL and server tests.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "../store/store_access.hpp"
#include "../store/store_test_support.hpp"
#include "capture/playback/playback_grants.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_store.hpp"
#include "core/app_state.hpp"
#include "service/service_fixtures.hpp"
#include "service/session_access.hpp"
#include "support/run_task.hpp"

namespace lumivare::capture {

struct PlaybackTestAccess {
  static Guarded<PlaybackGrantMap>& grants(PlaybackState& playback) { return playback.grants_; }
};

}  // namespace lumivare::capture

namespace lumivare::capture::testing {

inline CaptureOwner signed_in_owner() { return {"https://api.example.test", "acct-1", "user-1"}; }

class PlaybackFixture : public ::testing::Test {
 public:
  PlaybackFixture() {
    state->config = service::test::config_for("https://api.example.test/");
    state->session = std::make_shared<service::SessionState>();
    state->captures = std::make_shared<CaptureStore>(temp.path(), CaptureRecords{}, UniqueFd());
    join_playback_to_session_end(*state, playback);
    sign_in();
  }

  void sign_in(std::string session_id = "sess-1", const std::string& account = "acct-1") {
    auto session = service::test::make_session("access", "refresh", account);
    session.sessionId = std::move(session_id);
    auto guard = lumivare::testing::run_task(service::lock_session_for_change(*state));
    guard->session = std::move(session);
  }

  void sign_out() {
    auto guard = lumivare::testing::run_task(service::lock_session_for_change(*state));
    guard->session.reset();
  }

  // A saved recording whose audio.wav holds `audio`.
  CaptureManifest add_recording(std::string_view audio, CaptureOwner owner = signed_in_owner(),
                                std::string_view state_word = "saved_local") {
    CaptureManifest record = new_record(new_id(), std::move(owner));
    record.state = std::string(state_word);
    record.sampleRate = 16'000;
    record.sizeBytes = audio.size();
    record.durationMs = audio.size() > 44 ? (audio.size() - 44) / 32 : 0;
    record.mediaSha256 = sha256_hex(audio);
    std::filesystem::create_directory(temp.path() / record.id);
    write_file(temp.path() / record.id / "manifest.json", encode_capture_manifest(record));
    write_file(temp.path() / record.id / "audio.wav", audio);
    auto records = testing::records_of(*state->captures).lock();
    (**records)[record.id] = record;
    return record;
  }

  std::size_t grant_count() {
    auto grants = PlaybackTestAccess::grants(*playback).lock();
    return (**grants).size();
  }

  TempDir temp;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<PlaybackState> playback = std::make_shared<PlaybackState>();
};

// A WAV header and `bytes - 44` bytes of a counting pattern, so every byte's
// position can be checked.
inline std::string numbered_wav(std::size_t bytes) {
  std::string out = wav_header(WavFormat{.riff_size = static_cast<std::uint32_t>(bytes - 8),
                                         .data_size = static_cast<std::uint32_t>(bytes - 44)});
  for (std::size_t i = 44; i < bytes; ++i) out.push_back(static_cast<char>(i * 7 % 251));
  return out;
}

}  // namespace lumivare::capture::testing
