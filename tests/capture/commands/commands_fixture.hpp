#pragma once
// The recording commands' tests: a signed-in state over a throw-away
// captures folder, the commands registered on a fake audio layer that
// paces a signal in real time, and calls through the dispatcher. The
// optimizations the commands start are waited for before the folder goes.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/capture_store_setup.hpp"
#include "base/count_hold.hpp"
#include "capture/audio/fake_audio_layer.hpp"
#include "capture/commands/background/optimization_task.hpp"
#include "capture/commands/capture_commands.hpp"
#include "capture/store/active_capture.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/store_fixture.hpp"
#include "core/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "service/commands/session_fixture.hpp"

namespace lumivare::capture::testing {

using service::session_test::CallAnswer;
using service::session_test::SessionCommandsTest;

class CaptureCommandsTest : public SessionCommandsTest {
 protected:
  CaptureCommandsTest() {
    install_capture_store(*state, std::make_shared<CaptureStore>(captures(), CaptureRecords{}, UniqueFd()));
    // Callbacks of 2048 frames, as the ALSA layer's capture worker hands
    // them over: the sample channel then absorbs the writer stalls it
    // absorbs in the program (about 1.4 s), not 40 % of that.
    layer->pacing = FakePacing{.frames = 2048};
    layer->defaultDevice = AudioDevice{"default", "Test Microphone", AudioDirection::capture};
    layer->deviceList = {*layer->defaultDevice};
    auto built = std::make_shared<CommandRegistry>();
    register_capture_commands(*built, test_options());
    registry = built;
    install(session_of());
  }

  ~CaptureCommandsTest() override {
    if (auto slot = testing::slot_of(*state->captures).lock(); slot && slot->get()) {
      (void)stop_audio_writer(std::move((**slot)->writer));
      slot->get().reset();
    }
    // A stop or a retry leaves its optimization running. Left to itself it
    // runs on into the folder removed next and, after the last test, into
    // the process's exit, where OpenSSL's clean-up frees what its hashing
    // still uses.
    EXPECT_TRUE(wait_until([this] { return compressions->load() == 0; }))
        << compressions->load() << " optimizations still running";
  }

  // Has the commands count each optimization they start until its task has
  // ended, however it ends.
  void count_compressions(CaptureCommandOptions& options) const {
    options.spawn_compression = [running = compressions](const std::shared_ptr<AppState>& app_state, std::string id,
                                                         CaptureOwner owner) {
      if (!app_state || !app_state->captures) return;
      auto task = run_capture_compression_task(app_state->captures, std::move(owner), std::move(id));
      runtime::spawn(held_to_end(CountHold(running), std::move(task)));
    };
  }

  static runtime::Task<void> held_to_end(CountHold hold, runtime::Task<void> task) {
    co_await std::move(task);
    hold.release();
  }

  // The fake audio layer, the test's free space and short writer limits.
  CaptureCommandOptions test_options() {
    CaptureCommandOptions options;
    options.writer.layer = layer;
    options.writer.freeSpace = [this](const std::filesystem::path&) -> Result<std::uint64_t> {
      return free_bytes.load();
    };
    options.writer.housekeepingInterval = std::chrono::milliseconds(50);
    options.writer.startDeadline = std::chrono::seconds(20);
    options.upload_tokens = upload_tokens;
    count_compressions(options);
    return options;
  }

  CallAnswer call(const std::string& name, const nlohmann::json& arguments = nlohmann::json::object()) {
    for (int attempt = 1;; ++attempt) {
      CallAnswer answer = service::session_test::call_command(registry, app, name, arguments);
      const bool busy =
          !answer.resolved && answer.value.is_object() && answer.value.value("code", "") == "session_refreshing";
      if (!busy || !retry_while_session_busy || attempt == 250) return answer;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // A resolved call's JSON; fails the test otherwise.
  nlohmann::json resolved(const std::string& name, const nlohmann::json& arguments = nlohmann::json::object()) {
    CallAnswer answer = call(name, arguments);
    EXPECT_TRUE(answer.resolved) << answer.value.dump();
    return answer.value;
  }

  // A rejected call's error code; fails the test otherwise.
  std::string rejected(const std::string& name, const nlohmann::json& arguments = nlohmann::json::object()) {
    CallAnswer answer = call(name, arguments);
    EXPECT_FALSE(answer.resolved) << answer.value.dump();
    if (!answer.value.is_object() || !answer.value.contains("code")) return answer.value.dump();
    return answer.value["code"].get<std::string>();
  }

  // Waits until the running recording holds at least `ms` of audio, polling
  // its status as the web interface does; a recording that stopped by
  // itself meanwhile fails the test with its record.
  void wait_for_recorded(std::uint64_t ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    nlohmann::json active;
    do {
      active = resolved("capture_status")["active"];
      ASSERT_TRUE(active.is_object() && active["state"] == "recording") << active.dump();
      if (active["durationMs"].get<std::uint64_t>() >= ms) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    FAIL() << "no " << ms << " ms of audio: " << active.dump();
  }

  nlohmann::json start(nlohmann::json request = nlohmann::json::object()) {
    request["authorizationConfirmed"] = true;
    return resolved("capture_start", {{"request", request}});
  }

  // The owner the signed-in test session gives.
  CaptureOwner session_owner() const { return {state->config.apiBaseUrl, "acct-1", "user-1"}; }

  // A record of `owner` in the store and on disk, as an earlier run left it.
  CaptureManifest add_record(CaptureManifest record, std::string_view audio = {}) {
    std::filesystem::create_directory(captures() / record.id);
    write_file(captures() / record.id / "manifest.json", encode_capture_manifest(record));
    if (!audio.empty()) write_file(captures() / record.id / "audio.wav", audio);
    auto records = testing::records_of(*state->captures).lock();
    (**records)[record.id] = record;
    return record;
  }

  CaptureManifest stored(const std::string& id) {
    auto records = testing::records_of(*state->captures).lock();
    return (**records).at(id);
  }

  std::size_t record_count() {
    auto records = testing::records_of(*state->captures).lock();
    return (**records).size();
  }

  std::size_t folder_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(captures())) ++count;
    return count;
  }

  const std::filesystem::path& captures() const { return folder.path(); }

  TempDir folder;
  std::shared_ptr<FakeAudioLayer> layer = std::make_shared<FakeAudioLayer>();
  // The tokens capture_remove asks, as the upload commands would fill them.
  std::shared_ptr<UploadTokens> upload_tokens = std::make_shared<UploadTokens>();
  std::atomic<std::uint64_t> free_bytes{std::uint64_t{10} << 30};
  std::shared_ptr<std::atomic<std::size_t>> compressions = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<const CommandRegistry> registry;
  // A command that finds `session_lock` busy answers "session_refreshing"
  // and the web interface asks again; a running live session holds that
  // lock across each audio send, so its tests ask again too (for up to 5 s).
  bool retry_while_session_busy = false;
};

}  // namespace lumivare::capture::testing
