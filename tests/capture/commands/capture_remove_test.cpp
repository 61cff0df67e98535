// capture_remove: its refusals in their order, the folder contents it
// accepts, and a removal cut short that a restart and a retry finish.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/commands/capture_remove.hpp"
#include "capture/store/capture_recovery.hpp"
#include "saved_fixture.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;
using namespace testing;  // the store and command fixtures

// Runs capture_remove through the dispatcher against a throw-away captures folder and compares
// three things after each call: the answer, the recording's folder and the store's record. A
// refusal must leave the folder and the record as they were, while a success must clear both along
// with what the store and the live transcript port hold for that id. Most cases start from a saved
// recording that could be removed and change one thing about it, so the refusal can be traced to
// that change. The file name rule is tested by itself first, because removal depends on it.
constexpr std::string_view kUuid = "0b5d3c1e-2f4a-4b6c-8d7e-9f0a1b2c3d4e";

TEST(KnownCaptureFile, OnlyTheRecordingsOwnNamesByteForByte) {
  const std::string uuid(kUuid);
  // Each false row is a near miss of a true one: another letter case, a trailing space, a missing
  // or empty UUID, or a UUID without hyphens. The temporary form counts only for manifest.json and
  // audio.opus, so audio.wav with the same valid UUID is refused.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {"audio.wav", true},
      {"audio.opus", true},
      {"manifest.json", true},
      {"live-transcript.ndjson", true},
      {"manifest." + uuid + ".tmp", true},
      {"audio.opus." + uuid + ".tmp", true},
      {std::nullopt, false},
      {"Audio.wav", false},
      {"audio.wav ", false},
      {"manifest.tmp", false},
      {"manifest..tmp", false},
      {"manifest.0B5D3C1E-2F4A-4B6C-8D7E-9F0A1B2C3D4E.tmp", false},
      {"manifest.0b5d3c1e2f4a4b6c8d7e9f0a1b2c3d4e.tmp", false},
      {"manifest.0b5d3c1e-2f4a-1b6c-8d7e-9f0a1b2c3d4e.tmp", false},  // version 1
      {"audio.wav." + uuid + ".tmp", false},
      {"audio.opus." + uuid + ".TMP", false},
      {"notes.txt", false},
  };
  for (const auto& [name, known] : cases) {
    // The views point into strings owned by the table, which outlives the call. A missing name is
    // passed on as nullopt and must count as unknown.
    EXPECT_EQ(known_capture_file(name ? std::optional<std::string_view>(*name) : std::nullopt), known)
        << name.value_or("(none)");
  }
}

class CaptureRemoveTest : public SavedCaptureTest {
 protected:
  // Looks for the manifest alone, so a folder that lost its manifest but kept other files reads as
  // gone. Tests of a complete removal therefore check the folder itself.
  bool on_disk(const std::string& id) { return std::filesystem::exists(captures() / id / "manifest.json"); }
  bool listed(const std::string& id) {
    // The reply is kept in a named variable because the loop walks a reference into it; looping
    // over the call's temporary directly could leave that reference dangling.
    const json status = resolved("capture_status");
    for (const json& summary : status["captures"]) {
      if (summary["id"] == id) return true;
    }
    return false;
  }
};

TEST_F(CaptureRemoveTest, ASavedRecordingGoesWithEveryFileOfItsFolder) {
  const CaptureManifest record = add_saved();
  const std::string uuid(kUuid);
  for (const std::string& name : {std::string("audio.opus"), std::string("live-transcript.ndjson"),
                                  "audio.opus." + uuid + ".tmp", "manifest." + uuid + ".tmp"}) {
    // One byte is enough, even for the transcript, where "x" is no valid JSON line: removal goes
    // by the names of these files and not by what they hold.
    write_file(captures() / record.id / name, "x");
  }
  {
    // The inner scope gives the lock back before the command runs, since the command has to reach
    // the same map to drop this entry.
    auto devices = CaptureStoreTestAccess::started_device_ids(*state->captures).lock();
    (**devices)[record.id] = std::string(64, 'd');
  }
  // A second recording shows that removal takes only the id it was given.
  const CaptureManifest other = add_saved();
  ASSERT_TRUE(listed(record.id));
  EXPECT_EQ(resolved("capture_remove", {{"id", record.id}}), nullptr);
  EXPECT_FALSE(std::filesystem::exists(captures() / record.id));
  EXPECT_FALSE(listed(record.id));
  EXPECT_TRUE(listed(other.id));
  {
    auto devices = CaptureStoreTestAccess::started_device_ids(*state->captures).lock();
    EXPECT_FALSE((**devices).contains(record.id));
  }
  // Exactly one entry, made of the account and the recording id, so the live transcript is
  // forgotten once. The repeated call below is refused as not found, so removing twice does not
  // count as success.
  EXPECT_EQ(live_port->forgotten(), std::vector<std::string>{"acct-1/" + record.id});
  EXPECT_EQ(rejected("capture_remove", {{"id", record.id}}), "capture_not_found");
}

TEST_F(CaptureRemoveTest, RefusalsComeInTheirOrderWithTheirOwnTexts) {
  struct Case {
    std::string name;
    std::function<void(CaptureManifest&)> change;
    std::string code;
    std::string message;
    // When set, a cancellation token is registered under the recording's id before the call, which
    // stands for a running upload task.
    bool token = false;
  };
  const auto pending_upload = [](bool completed) {
    CaptureUpload upload;
    upload.recordingId = "rec-1";
    upload.completed = completed;
    return upload;
  };
  const std::vector<Case> cases{
      {"an upload task runs", [](CaptureManifest& r) { r.state = "ready"; }, "recording_upload_busy",
       "Wait until this recording has finished updating before removing its local copy.", true},
      {"upload begun",
       [&](CaptureManifest& r) {
         // This record meets two refusals at once, an unfinished upload and a running encoding.
         // The upload's answer must win, which pins the order of the two checks.
         r.upload = pending_upload(false);
         r.compression.state = CompressionState::encoding;
       },
       "upload_incomplete",
       "Finish this upload before removing its local copy. You can export the audio in the meantime."},
      {"admission attempted", [](CaptureManifest& r) { r.admissionAttempted = true; }, "upload_incomplete",
       "Finish this upload before removing its local copy. You can export the audio in the meantime."},
      {"encoding",
       [](CaptureManifest& r) {
         // Paused alone would answer capture_state_changed, as the last row shows, so this row
         // proves that the encoding check comes before the state check.
         r.compression.state = CompressionState::encoding;
         r.state = "paused";
       },
       "compression_busy", "Wait for audio optimization to finish before removing this local recording."},
      {"marker unsynced",
       [&](CaptureManifest& r) {
         r.state = "ready";
         r.upload = pending_upload(true);
         // The upload is complete and the first marker is synced; the second, with false as its
         // last field, is enough to hold the removal back.
         r.markers = {CaptureMarker{"m1", 10, std::nullopt, "2026-01-02T03:04:05.678Z", true},
                      CaptureMarker{"m2", 20, std::nullopt, "2026-01-02T03:04:05.678Z", false}};
       },
       "markers_pending", "Wait until your recording markers have synced before removing the local copy."},
      {"upload waiting", [](CaptureManifest& r) { r.state = "upload_waiting"; }, "upload_incomplete",
       "Resume the upload before removing this local recording. Its cloud admission may still be pending."},
      {"uploading", [](CaptureManifest& r) { r.state = "uploading"; }, "upload_incomplete",
       "Resume the upload before removing this local recording. Its cloud admission may still be pending."},
      {"interrupted", [](CaptureManifest& r) { r.state = "interrupted"; }, "capture_state_changed",
       "The recording has changed. Refresh it and try again."},
      {"paused", [](CaptureManifest& r) { r.state = "paused"; }, "capture_state_changed",
       "The recording has changed. Refresh it and try again."},
  };
  for (const Case& c : cases) {
    CaptureManifest record = add_saved();
    // The change comes before add_record, so the manifest on disk and the record in memory both
    // carry it, and the comparison after the refusal is with the changed record.
    c.change(record);
    (void)add_record(record);
    if (c.token) {
      auto tokens = testing::tokens_of(*upload_tokens).lock();
      (**tokens).emplace(record.id, runtime::CancellationToken());
    }
    // Uses call and not rejected, because upload_incomplete is shared by two different texts and
    // the code alone would not tell them apart.
    CallAnswer answer = call("capture_remove", {{"id", record.id}});
    EXPECT_FALSE(answer.resolved) << c.name;
    EXPECT_EQ(answer.value["code"], c.code) << c.name;
    EXPECT_EQ(answer.value["message"], c.message) << c.name;
    EXPECT_TRUE(on_disk(record.id)) << c.name;
    EXPECT_EQ(stored(record.id), record) << c.name;
  }
  EXPECT_TRUE(live_port->forgotten().empty());

  // What the snapshot lets through, the body's own checks refuse.
  CaptureManifest incomplete = add_saved();
  incomplete.state = "ready";
  incomplete.upload = pending_upload(false);
  (void)add_record(incomplete);
  // Calling the body directly skips the command's earlier checks. Its texts differ from theirs, so
  // the message shows which of the two refused.
  auto refused = remove_capture_blocking(*state->captures, session_owner(), incomplete.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Finish the upload before removing this local recording.");
  // With the upload cleared, the attempted admission is the only reason left, and it has its own
  // text.
  incomplete.upload.reset();
  incomplete.admissionAttempted = true;
  (void)add_record(incomplete);
  refused = remove_capture_blocking(*state->captures, session_owner(), incomplete.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Finish the upload before removing this local recording. Its cloud admission may still be pending.");

  // The six removable states, "failed" among them; a role outside the
  // recording roles removes nothing.
  for (const std::string state_word :
       {"ready", "failed", "saved_local", "failed_local", "processing", "processing_failed"}) {
    CaptureManifest record = add_saved();
    record.state = state_word;
    // The ready and processing states get a completed upload; failed, saved_local and failed_local
    // are removed without one.
    if (state_word == "ready" || state_word.starts_with("processing")) record.upload = pending_upload(true);
    (void)add_record(record);
    change_slot([](service::SessionSlot& slot) { slot.session->role = "viewer"; });
    EXPECT_EQ(rejected("capture_remove", {{"id", record.id}}), "forbidden");
    // Puts the recording role back. The same record is then removed, so the refusal before it was
    // due to the role alone.
    install(session_of());
    EXPECT_EQ(resolved("capture_remove", {{"id", record.id}}), nullptr) << state_word;
    EXPECT_FALSE(std::filesystem::exists(captures() / record.id)) << state_word;
  }
}

TEST_F(CaptureRemoveTest, AFolderHoldingAnythingElseIsNotTouched) {
  const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> cases{
      {"a file of the user's", [](const std::filesystem::path& folder) { write_file(folder / "notes.txt", "x"); }},
      {"a temporary name without a UUID",
       [](const std::filesystem::path& folder) { write_file(folder / "manifest.tmp", "x"); }},
      {"an upper-case UUID",
       [](const std::filesystem::path& folder) {
         write_file(folder / "audio.opus.0B5D3C1E-2F4A-4B6C-8D7E-9F0A1B2C3D4E.tmp", "x");
       }},
      {"a subfolder",
       [](const std::filesystem::path& folder) { std::filesystem::create_directory(folder / "audio.opus"); }},
      {"a link for audio.wav",
       [](const std::filesystem::path& folder) {
         // Both names are allowed ones and the link's target is a regular file in the same folder,
         // so only the link itself can cause the refusal.
         std::filesystem::rename(folder / "audio.wav", folder / "audio.opus");
         std::filesystem::create_symlink(folder / "audio.opus", folder / "audio.wav");
       }},
  };
  for (const auto& [name, arrange] : cases) {
    const CaptureManifest record = add_saved();
    const std::filesystem::path folder = captures() / record.id;
    arrange(folder);
    // The names are read before and after the call, so a removal that deleted the allowed files
    // first and then met the foreign one would fail here.
    std::vector<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) before.push_back(entry.path().filename());
    EXPECT_EQ(rejected("capture_remove", {{"id", record.id}}), "capture_storage_unavailable") << name;
    std::vector<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) after.push_back(entry.path().filename());
    EXPECT_EQ(after, before) << name;
    EXPECT_EQ(record_count() > 0, true);
    EXPECT_EQ(stored(record.id), record) << name;
  }
}

TEST_F(CaptureRemoveTest, ARemovalCutShortKeepsItsManifestSoARestartAndARetryFinishIt) {
  const CaptureManifest record = add_saved();
  write_file(captures() / record.id / "audio.opus", "opus");
  write_file(captures() / record.id / "live-transcript.ndjson", "{}\n");
  // Makes the removal of this one file fail until the name is cleared again. The check in between
  // is an EXPECT, which does not leave the test, so the clearing is reached.
  failing_removal.store("live-transcript.ndjson");
  EXPECT_EQ(rejected("capture_remove", {{"id", record.id}}), "capture_storage_unavailable");
  failing_removal.store(nullptr);
  // Holds only if the manifest is deleted after the transcript; deleted earlier, it would be gone
  // and recovery could not find the recording.
  EXPECT_TRUE(on_disk(record.id));
  EXPECT_EQ(stored(record.id), record);

  // A restart finds the recording by its manifest, whatever else is gone.
  auto listing = CaptureListing::open(captures());
  ASSERT_TRUE(listing);
  auto recovered = recover_captures(captures(), *listing);
  ASSERT_TRUE(recovered);
  ASSERT_TRUE(recovered->contains(record.id));
  // The store in use takes the records recovery found, as a restarted
  // process's store starts with them; it stays the one that the session end
  // was joined with.
  **testing::records_of(*state->captures).lock() = std::move(*recovered);
  ASSERT_TRUE(listed(record.id));
  const std::string state_word = stored(record.id).state;
  // Either state will do, as both are among the removable ones and the retry below is therefore
  // let through.
  EXPECT_TRUE(state_word == "saved_local" || state_word == "failed_local") << state_word;

  EXPECT_EQ(resolved("capture_remove", {{"id", record.id}}), nullptr);
  EXPECT_FALSE(std::filesystem::exists(captures() / record.id));
  EXPECT_FALSE(listed(record.id));
}

}  // namespace
}  // namespace lumivare::capture
