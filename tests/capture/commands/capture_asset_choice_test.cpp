// capture_use_original and capture_retry_compression on real WAV files: the
// shared precondition, the checks of the original, and a new optimization
// that reaches "ready" with a file opusinfo accepts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "saved_fixture.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;
using namespace testing;  // the store and command fixtures

using CaptureAssetChoiceTest = SavedCaptureTest;

TEST_F(CaptureAssetChoiceTest, TheOriginalReplacesAFailedOptimizationAndNothingFollows) {
  CaptureManifest record = add_saved();
  record.compression = CaptureCompression{CompressionState::failed, "The optimizer gave up."};
  (void)add_record(record);
  // A leftover from an earlier run: the command must neither choose it as the asset nor touch it.
  write_file(captures() / record.id / "audio.opus", "an older optimization");
  json reply = resolved("capture_use_original", {{"id", record.id}});
  EXPECT_EQ(reply["compression"]["state"], "ready");
  EXPECT_EQ(reply["compression"]["error"], nullptr);
  const CaptureManifest saved = stored(record.id);
  ASSERT_TRUE(saved.asset);
  EXPECT_EQ(saved.asset->format, AssetFormat::wav);
  EXPECT_EQ(saved.asset->fileName, "audio.wav");
  EXPECT_EQ(saved.asset->sha256, *record.mediaSha256);
  // The digest is checked against the file as well as the record, so the two cannot be wrong
  // together.
  EXPECT_EQ(saved.asset->sha256, sha256_hex(read_file(audio_of(record.id))));
  EXPECT_EQ(saved.asset->sizeBytes, record.sizeBytes);
  EXPECT_EQ(read_file(captures() / record.id / "audio.opus"), "an older optimization");
  // Searches the manifest text itself, so the choice must have reached the disk; the pattern
  // relies on JSON written without spaces.
  EXPECT_NE(read_file(captures() / record.id / "manifest.json").find("\"fileName\":\"audio.wav\""), std::string::npos);
  // The choice is settled: a second one finds the same precondition.
  EXPECT_EQ(resolved("capture_use_original", {{"id", record.id}})["compression"]["state"], "ready");
}

TEST_F(CaptureAssetChoiceTest, AnOriginalThatIsNotWhatTheRecordSaysChangesNothing) {
  // Each case breaks one thing, either in the record or in the file. The duration limit is 4 *
  // 3'600 * 1'000 = 14'400'000 ms, so 14'400'001 is the first value beyond it.
  const std::vector<std::pair<std::string, std::function<void(CaptureManifest&)>>> cases{
      {"audio.wav one byte too long",
       [this](CaptureManifest& r) { write_file(audio_of(r.id), read_file(audio_of(r.id)) + "x"); }},
      {"no digest", [](CaptureManifest& r) { r.mediaSha256.reset(); }},
      {"longer than four hours", [](CaptureManifest& r) { r.durationMs = 14'400'001; }},
      {"audio.wav missing", [this](CaptureManifest& r) { std::filesystem::remove(audio_of(r.id)); }},
      {"audio.wav a link",
       [this](CaptureManifest& r) {
         // The WAV moves within the folder and the link leads to it, so the content still matches
         // the record and only the link can be the reason for the refusal.
         std::filesystem::rename(audio_of(r.id), captures() / r.id / "audio.opus");
         std::filesystem::create_symlink(captures() / r.id / "audio.opus", audio_of(r.id));
       }},
  };
  for (const auto& [name, spoil] : cases) {
    CaptureManifest record = add_saved();
    spoil(record);
    (void)add_record(record);
    // Read after the spoiled record is stored, which makes it the baseline: the refused command
    // must leave this text identical.
    const std::string manifest = read_file(captures() / record.id / "manifest.json");
    EXPECT_EQ(rejected("capture_use_original", {{"id", record.id}}), "capture_storage_unavailable") << name;
    EXPECT_EQ(stored(record.id), record) << name;
    EXPECT_EQ(read_file(captures() / record.id / "manifest.json"), manifest) << name;
  }
}

TEST_F(CaptureAssetChoiceTest, BothCommandsShareOnePrecondition) {
  const std::vector<std::pair<std::string, std::function<void(CaptureManifest&)>>> cases{
      {"interrupted", [](CaptureManifest& r) { r.state = "interrupted"; }},
      {"failed_local", [](CaptureManifest& r) { r.state = "failed_local"; }},
      {"upload_waiting", [](CaptureManifest& r) { r.state = "upload_waiting"; }},
      {"an upload record", [](CaptureManifest& r) { r.upload = CaptureUpload{}; }},
      {"an admission attempt", [](CaptureManifest& r) { r.admissionAttempted = true; }},
      {"encoding", [](CaptureManifest& r) { r.compression.state = CompressionState::encoding; }},
  };
  // Both commands run through the same cases, each on a fresh recording, so one command's outcome
  // cannot affect the other's.
  for (const std::string command : {"capture_use_original", "capture_retry_compression"}) {
    for (const auto& [name, change] : cases) {
      CaptureManifest record = add_saved();
      change(record);
      (void)add_record(record);
      EXPECT_EQ(rejected(command, {{"id", record.id}}), "capture_state_changed") << command << ": " << name;
      EXPECT_EQ(stored(record.id), record) << command << ": " << name;
    }
    // The role stays changed until install() below puts a full session back. Without that, the
    // check of the other owner's recording would also end in forbidden, as would the cases of the
    // next command.
    change_slot([](service::SessionSlot& slot) { slot.session->role = "viewer"; });
    EXPECT_EQ(rejected(command, {{"id", add_saved().id}}), "forbidden") << command;
    install(session_of());
    // The recording is valid and eligible apart from its owner, so the answer depends on ownership
    // alone.
    EXPECT_EQ(rejected(command, {{"id", add_saved(1.0, owner_b()).id}}), "capture_not_found") << command;
  }
}

TEST_F(CaptureAssetChoiceTest, ARetriedOptimizationStartsOverAndReachesReady) {
  CaptureManifest record = add_saved(2.0);
  (void)resolved("capture_use_original", {{"id", record.id}});
  json reply = resolved("capture_retry_compression", {{"id", record.id}});
  // The reply describes the record as it was reset, before the optimization in the background has
  // got anywhere.
  EXPECT_EQ(reply["compression"]["state"], "pending");
  EXPECT_EQ(reply["compression"]["error"], nullptr);
  EXPECT_FALSE(stored(record.id).asset);
  EXPECT_EQ(reply["state"], "saved_local");
  // Nothing in the test starts the worker; the retry command does, so the test can only poll the
  // stored record, for up to 60 seconds.
  ASSERT_TRUE(wait_until([&] { return stored(record.id).compression.state == CompressionState::ready; },
                         std::chrono::seconds(60)))
      << static_cast<int>(stored(record.id).compression.state);
  const CaptureManifest optimized = stored(record.id);
  ASSERT_TRUE(optimized.asset);
  EXPECT_EQ(optimized.asset->format, AssetFormat::ogg_opus);
  const std::filesystem::path opus = captures() / record.id / "audio.opus";
  // Taken from the file on disk, so the asset has to describe the new Opus file and no longer the
  // WAV chosen before.
  EXPECT_EQ(optimized.asset->sha256, sha256_hex(read_file(opus)));
  // An independent reader has to accept the file too; the quotes keep the path one word for the
  // shell.
  EXPECT_EQ(run_command("opusinfo '" + opus.string() + "'").status, 0);
}

}  // namespace
}  // namespace lumivare::capture
