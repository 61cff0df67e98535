#pragma once
// The recording upload's tests against the fake service: a signed-in state
// over a throw-away captures folder, the recording and upload commands
// registered, short waits, saved recordings made on disk, and the upload
// endpoints of tests/support/upload_service.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/capture_store_setup.hpp"
#include "base/crypto.hpp"
#include "capture/commands/capture_commands.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/store_fixture.hpp"
#include "capture/upload/upload_commands.hpp"
#include "capture/upload/upload_timings.hpp"
#include "core/dispatcher.hpp"
#include "service/commands/session_fixture.hpp"
#include "support/upload_service.hpp"
#include "support/write_seams.hpp"

namespace lumivare::capture::testing {

using service::session_test::CallAnswer;

class UploadTest : public service::session_test::SessionCommandsTest {
 protected:
  // The captures folder is made in `captures_parent`: the system's temporary
  // folder (a tmpfs in the test runs, where part bodies are read ahead on
  // the pool) or a folder on disk (where they are read in place).
  explicit UploadTest(std::uint64_t part_size = 5'242'880, UploadTimings timings = short_timings(),
                      const std::filesystem::path& captures_parent = std::filesystem::temp_directory_path())
      : folder(captures_parent), uploads(service, part_size) {
    CaptureFileSeams seams;
    seams.manifest_writes = manifest_writes.seams();
    state->captures = std::make_shared<CaptureStore>(folder.path(), CaptureRecords{}, UniqueFd(), std::move(seams));
    join_upload_tokens_to_session_end(*state, upload_tokens);
    use_timings(std::move(timings));
    install(session_of());
  }

  static UploadTimings short_timings() {
    UploadTimings timings;
    timings.part_retry_base = std::chrono::milliseconds(5);
    timings.follow_start = std::chrono::milliseconds(5);
    timings.follow_visible = std::chrono::milliseconds(5);
    timings.follow_hidden = std::chrono::milliseconds(10);
    timings.follow_max = std::chrono::milliseconds(20);
    return timings;
  }

  // The commands registered again, their uploads waiting as `timings` say.
  void use_timings(UploadTimings timings) {
    upload_timings = std::move(timings);
    auto built = std::make_shared<CommandRegistry>();
    CaptureCommandOptions options;
    options.seams = with_capture_upload({}, upload_tokens, upload_timings);
    options.upload_tokens = upload_tokens;
    register_capture_commands(*built, std::move(options));
    register_capture_upload_commands(*built, {}, upload_tokens, upload_timings);
    registry = built;
  }

  ~UploadTest() override {
    // Every task is stopped and waited for, so none outlives the service.
    upload_tokens->cancel_all();
    (void)wait_until([this] { return tasks_running() == 0; }, std::chrono::seconds(20));
  }

  CallAnswer call(std::string name, nlohmann::json arguments = nlohmann::json::object()) {
    return service::session_test::call_command(registry, app, std::move(name), std::move(arguments));
  }

  CaptureOwner session_owner() const { return {state->config.apiBaseUrl, "acct-1", "user-1"}; }

  // A saved recording of `size` bytes of patterned audio, its WAV chosen for
  // upload (as "use original" leaves it).
  CaptureManifest saved_recording(std::uint64_t size, std::vector<CaptureMarker> markers = {}) {
    CaptureManifest record = new_record(new_id(), session_owner());
    record.state = "saved_local";
    record.durationMs = 60'000;
    record.sizeBytes = size;
    record.sampleRate = 16000;
    std::string audio(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) audio[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    record.mediaSha256 = sha256_hex(audio);
    CaptureAsset asset;
    asset.format = AssetFormat::wav;
    asset.fileName = "audio.wav";
    asset.contentType = "audio/wav";
    asset.sizeBytes = size;
    asset.sha256 = *record.mediaSha256;
    asset.sampleRate = 16000;
    asset.channels = 1;
    asset.durationMs = 60'000;
    record.asset = asset;
    record.compression.state = CompressionState::ready;
    record.markers = std::move(markers);
    std::filesystem::create_directory(folder.path() / record.id);
    write_file(folder.path() / record.id / "audio.wav", audio);
    write_file(folder.path() / record.id / "manifest.json", encode_capture_manifest(record));
    auto records = testing::records_of(*state->captures).lock();
    (**records)[record.id] = record;
    return record;
  }

  // `record` with a completed one-part plan, now `word`, as stored.
  CaptureManifest with_completed_plan(CaptureManifest record, const std::string& word, const std::string& recording_id,
                                      const std::string& job_id, const std::string& upload_id) {
    CaptureUpload plan;
    plan.recordingId = recording_id;
    plan.jobId = job_id;
    plan.uploadId = upload_id;
    plan.uploadUrl = "/api/uploads/" + recording_id + "/raw";
    plan.partSizeBytes = 5'242'880;
    plan.partCount = 1;
    plan.parts = {{1, "e"}};
    plan.completed = true;
    record.upload = plan;
    record.admissionAttempted = true;
    record.state = word;
    auto records = testing::records_of(*state->captures).lock();
    (**records)[record.id] = record;
    return record;
  }

  // A recording whose upload completed earlier, now `word`.
  CaptureManifest uploaded(const std::string& word, lumivare::testing::UploadService::Recording& expected,
                           std::vector<CaptureMarker> markers = {}) {
    CaptureManifest record = saved_recording(1000, std::move(markers));
    expected = uploads.expect_recording(record.id);
    return with_completed_plan(std::move(record), word, expected.recording_id, expected.job_id, expected.upload_id);
  }

  // Starts the task as the status ticker does.
  Result<void> begin(const CaptureManifest& record) {
    return run(with_capture_upload({}, upload_tokens, upload_timings)
                   .begin_capture_upload(&app, *state, record.id, session_owner()));
  }

  CaptureManifest stored(const std::string& id) {
    auto records = testing::records_of(*state->captures).lock();
    return (**records).at(id);
  }

  std::size_t tasks_running() {
    auto tokens = testing::tokens_of(*upload_tokens).lock();
    return tokens ? (**tokens).size() : 0;
  }

  bool wait_for_state(const std::string& id, std::string_view word,
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
    return wait_until([&] { return stored(id).state == word && tasks_running() == 0; }, limit);
  }

  // Asked again while another upload briefly holds the session, as a user
  // would on "Try again in a moment".
  nlohmann::json upload(const CaptureManifest& record) {
    const nlohmann::json arguments = {{"id", record.id}, {"title", record.title}};
    CallAnswer answer = call("capture_upload", arguments);
    for (int attempt = 0; attempt < 100 && !answer.resolved && answer.value.is_object() &&
                          answer.value.value("code", "") == "session_refreshing";
         ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      answer = call("capture_upload", arguments);
    }
    EXPECT_TRUE(answer.resolved) << answer.value.dump();
    return answer.value;
  }

  TempDir folder;
  // The store's manifest writes, which a test watches or makes fail.
  lumivare::testing::SwitchableWriteSeams manifest_writes;
  lumivare::testing::UploadService uploads;
  // The recording uploads' tokens, joined to the session's end as start-up
  // joins them.
  std::shared_ptr<UploadTokens> upload_tokens = std::make_shared<UploadTokens>();
  std::shared_ptr<const CommandRegistry> registry;
  UploadTimings upload_timings;
};

}  // namespace lumivare::capture::testing
