/*
 * Exercises the store on real folders: which ids lead to a capture folder, who may look a record
 * up, and how a save keeps the manifest file and the record in memory in step. Failures are
 * brought about through the atomic-write seams, by removing folders or by poisoning the records
 * lock, and both sides are then read back. Further tests fold a writer's counters and stop reason
 * into a record, and follow a writer thread's result through its handle. Records come from the
 * fixture, which puts them on disk and in memory before the test starts changing them.
 */
#include "capture/store/capture_store.hpp"
#include "base/crypto.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "capture/store/capture_files.hpp"
#include "store_fixture.hpp"

namespace lumivare::capture {
namespace {

using testing::new_id;
using testing::new_record;
using testing::owner_a;
using testing::owner_b;
using testing::StoreFixture;
using testing::write_file;

// Apart from the two accepted rows, each row breaks the form in one way: letter case, missing
// hyphens, braces, a prefix, version digit 1 or 5, a short text, a letter outside hex, or a plus
// sign where a hyphen belongs.
TEST(CanonicalUuid, AcceptsOnlyTheLowerCaseHyphenatedVersionFourForm) {
  struct Case {
    std::string_view text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"6f1c2a3e-8b4d-4c5e-9f60-7a8b9c0d1e2f", true},
      // The variant is not examined.
      {"6f1c2a3e-8b4d-4c5e-0f60-7a8b9c0d1e2f", true},
      {"6F1C2A3E-8B4D-4C5E-9F60-7A8B9C0D1E2F", false},
      {"6f1c2a3e8b4d4c5e9f607a8b9c0d1e2f", false},
      {"{6f1c2a3e-8b4d-4c5e-9f60-7a8b9c0d1e2f}", false},
      {"urn:uuid:6f1c2a3e-8b4d-4c5e-9f60-7a8b9c0d1e2f", false},
      {"6f1c2a3e-8b4d-1c5e-9f60-7a8b9c0d1e2f", false},
      {"6f1c2a3e-8b4d-5c5e-9f60-7a8b9c0d1e2f", false},
      {"6f1c2a3e-8b4d-4c5e-9f60-7a8b9c0d1e2", false},
      {"6f1c2a3e-8b4d-4c5e-9f60-7a8b9c0d1e2g", false},
      {"6f1c2a3e+8b4d-4c5e-9f60-7a8b9c0d1e2f", false},
      {"", false},
  };
  // The text is streamed into the message because the loop goes on after a mismatch and the row
  // could not be told otherwise.
  for (const Case& c : cases) EXPECT_EQ(is_uuid_v4(c.text), c.accepted) << c.text;
}

class CaptureStoreTest : public StoreFixture {};

// The id is checked as text and the entry it names is checked on disk. Both are needed: on a file
// system that ignores case, the upper-case id would find the real folder.
TEST_F(CaptureStoreTest, ResolveCaptureDirWantsARealFolderDirectlyInsideCaptures) {
  const std::string id = new_id();
  std::filesystem::create_directory(captures() / id);
  auto resolved = resolve_capture_dir(*store, id);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, captures() / id);

  std::string upper = id;
  // The cast to unsigned char is required, since std::toupper is undefined for negative char
  // values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string linked = new_id();
  // The link points to a real folder inside captures, so its refusal can come from nothing but its
  // being a link.
  std::filesystem::create_directory(captures() / "elsewhere");
  std::filesystem::create_directory_symlink(captures() / "elsewhere", captures() / linked);
  const std::string file = new_id();
  write_file(captures() / file, "x");
  // The last two entries are a well-formed id without a folder and a path that climbs out of
  // captures before naming an id. They get the same code as the rest, so the caller learns nothing
  // about the cause.
  for (const std::string& refused : {upper, linked, file, new_id(), std::string("../") + id}) {
    auto result = resolve_capture_dir(*store, refused);
    ASSERT_FALSE(result) << refused;
    EXPECT_EQ(result.error().code, "capture_not_found");
  }
}

TEST_F(CaptureStoreTest, LookupsSeeOnlyTheRecordsOwnAccount) {
  const CaptureManifest mine = add_record(new_record(new_id(), owner_a()));
  const CaptureManifest theirs = add_record(new_record(new_id(), owner_b()));
  EXPECT_EQ(*find_owned_capture(*store, owner_a(), mine.id), mine);
  EXPECT_EQ(*find_owned_capture(*store, owner_b(), theirs.id), theirs);

  // An id that nobody has serves as the yardstick for the answer to another account's id.
  const auto missing = find_owned_capture(*store, owner_a(), new_id());
  const auto foreign = find_owned_capture(*store, owner_a(), theirs.id);
  ASSERT_FALSE(foreign);
  // The whole error is compared and not just its code, because a different message would already
  // give away that the id exists.
  EXPECT_EQ(foreign.error(), missing.error()) << "another account's record must look missing";
  EXPECT_EQ(foreign.error().message, "That local recording is unavailable for this account.");

  // Owners are equal only when all three texts are.
  std::vector<CaptureOwner> near(3, owner_a());
  // Each of the three owners differs from owner_a in one text. A trailing slash on the origin is
  // enough, so origins are not normalised before they are compared.
  near[0].apiOrigin += "/";
  near[1].accountId += "x";
  near[2].userId = "USER-A";
  for (const CaptureOwner& other : near) EXPECT_FALSE(find_owned_capture(*store, other, mine.id));

  // The record is still in memory here, but a lookup also wants its folder and reports the capture
  // as missing without it.
  std::filesystem::remove_all(captures() / mine.id);
  EXPECT_EQ(find_owned_capture(*store, owner_a(), mine.id).error().code, "capture_not_found");
}

TEST_F(CaptureStoreTest, SaveWritesTheFileFirstAndThenMemory) {
  CaptureManifest record = add_record(new_record(new_id()));
  record.title = "Renamed";
  auto saved = save_capture(*store, record);
  ASSERT_TRUE(saved);
  // The save stamps updatedAt itself, so the comparisons below use the returned record and not the
  // one passed in. A caller that keeps its own copy holds an outdated time.
  EXPECT_NE(saved->updatedAt, "2026-01-02T03:04:05.678Z");
  EXPECT_EQ(stored(record.id), *saved);
  EXPECT_EQ(on_disk(record.id), encode_capture_manifest(*saved));
}

TEST_F(CaptureStoreTest, AFailedSaveLeavesFileAndMemoryAsTheyWere) {
  const CaptureManifest original = add_record(new_record(new_id()));
  CaptureManifest changed = original;
  changed.title = "Renamed";
  // This seam fails the write while the new content has not yet replaced the manifest, so the old
  // file must survive untouched.
  set_atomic_write_seams_for_testing({.fail_before_rename = [] { return true; }, .fail_directory_sync = {}});
  auto saved = save_capture(*store, changed);
  // The seams are reset before the first ASSERT, which leaves the test on failure and would
  // otherwise let the fault reach later tests.
  set_atomic_write_seams_for_testing({});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "local_storage_unavailable");
  EXPECT_EQ(stored(original.id), original);
  EXPECT_EQ(on_disk(original.id), encode_capture_manifest(original));

  // A folder that went away: nothing is created.
  std::filesystem::remove_all(captures() / original.id);
  // The write seam is off again, so this error comes from the absent folder. It has its own code,
  // apart from the storage failure above.
  EXPECT_EQ(save_capture(*store, changed).error().code, "capture_not_found");
  EXPECT_FALSE(std::filesystem::exists(captures() / original.id));
  EXPECT_EQ(stored(original.id), original);
}

// A manifest that took the old one's place before the folder's flush failed
// is what recovery reads: the map agrees with it.
TEST_F(CaptureStoreTest, AManifestReplacedBeforeTheFolderFlushFailedIsKeptInMemory) {
  CaptureManifest changed = add_record(new_record(new_id()));
  changed.title = "Renamed";
  // Here the rename has happened and just the folder's flush fails. The new manifest is already in
  // place, so the save counts as done and returns the record; reporting an error would leave
  // memory behind the file.
  set_atomic_write_seams_for_testing({.fail_before_rename = {}, .fail_directory_sync = [] { return true; }});
  auto saved = save_capture(*store, changed);
  set_atomic_write_seams_for_testing({});
  ASSERT_TRUE(saved) << saved.error().code;
  EXPECT_EQ(saved->title, "Renamed");
  EXPECT_EQ(stored(changed.id), *saved);
  EXPECT_EQ(on_disk(changed.id), encode_capture_manifest(*saved));
}

TEST_F(CaptureStoreTest, MarkInterruptedUpdatesMemoryEvenWhenTheDiskFails) {
  CaptureManifest record = add_record(new_record(new_id()));
  record.state = "recording";
  std::filesystem::remove(captures() / record.id / "manifest.json");
  // A folder under the manifest's name cannot be replaced by a file, which makes the write fail
  // without a seam.
  std::filesystem::create_directory(captures() / record.id / "manifest.json");  // the write will fail
  mark_capture_interrupted(*store, record, "Disk trouble.");
  const CaptureManifest now = stored(record.id);
  EXPECT_EQ(now.state, "interrupted");
  EXPECT_EQ(now.error, "Disk trouble.");

  // A poisoned map: nothing changes and nothing fails.
  testing::records_of(*store).mark_poisoned_for_testing();
  mark_capture_interrupted(*store, record, "Again.");
}

// Poisoning reaches callers as an ordinary error result with a sentence for the user, on the
// reading path as well as the saving one.
TEST_F(CaptureStoreTest, APoisonedLockIsAStorageFailure) {
  const CaptureManifest record = add_record(new_record(new_id()));
  testing::records_of(*store).mark_poisoned_for_testing();
  EXPECT_EQ(find_owned_capture(*store, owner_a(), record.id).error().code, "capture_storage_unavailable");
  auto saved = save_capture(*store, record);
  EXPECT_EQ(saved.error().code, "capture_storage_unavailable");
  EXPECT_EQ(saved.error().message,
            "Lumivare could not save the recording. Free some disk space and check access to its application folder.");
}

TEST(ApplyWriterStatus, FoldsCountersIntoTheRecord) {
  CaptureManifest record = new_record(new_id());
  record.state = "recording";
  record.sampleRate = 48000;
  record.markers.push_back({new_id(), 1500, std::nullopt, "t", false});
  record.markers.push_back({new_id(), 200, std::nullopt, "t", false});
  // 48000 frames at 48000 per second give 1000 ms. The byte counter is still 0, so the size is
  // worked out from the frames: 48000 * 2 + 44 = 96044. The marker at 1500 ms lies past the end
  // and is pulled back to 1000, while the one at 200 stays.
  apply_writer_status(record, WriterSnapshot{48000, 0, 0.5F, stop_reason::none, false});
  EXPECT_EQ(record.durationMs, 1000U);
  EXPECT_EQ(record.sizeBytes, 96044U);
  EXPECT_EQ(record.markers[0].atMs, 1000U);
  EXPECT_EQ(record.markers[1].atMs, 200U);
  EXPECT_EQ(record.state, "recording");
  EXPECT_NE(record.updatedAt, "2026-01-02T03:04:05.678Z");

  // The measured file size wins when it is larger.
  apply_writer_status(record, WriterSnapshot{48000, 200000, 0.0F, stop_reason::none, false});
  EXPECT_EQ(record.sizeBytes, 200000U);

  // The remainder of the division is dropped.
  apply_writer_status(record, WriterSnapshot{47999, 0, 0.0F, stop_reason::none, false});
  EXPECT_EQ(record.durationMs, 999U);
}

TEST(ApplyWriterStatus, UnknownRateKeepsTheDurationAndHugeCountsSaturate) {
  CaptureManifest record = new_record(new_id());
  record.durationMs = 777;
  // Without a sample rate, frames cannot be turned into time, so the 777 stays. The size needs no
  // rate: 16000 * 2 + 44 = 32044.
  apply_writer_status(record, WriterSnapshot{16000, 0, 0.0F, stop_reason::none, false});
  EXPECT_EQ(record.durationMs, 777U);
  EXPECT_EQ(record.sizeBytes, 32044U);

  record.sampleRate = 1000;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // frames * 1000 sticks at the maximum before it is divided by the rate of 1000, hence max / 1000
  // where exact arithmetic would give max. The size sticks at the maximum too, instead of wrapping
  // round to a small number.
  apply_writer_status(record, WriterSnapshot{max, 0, 0.0F, stop_reason::none, false});
  EXPECT_EQ(record.durationMs, max / 1000);
  EXPECT_EQ(record.sizeBytes, max);
}

TEST(ApplyWriterStatus, AStopReasonInterruptsWithItsSentence) {
  struct Case {
    std::uint8_t reason;
    std::string_view message;
  };
  const std::string_view save_failed =
      "Recording stopped because its audio could not be saved. Recover the local recording before trying again.";
  // Raw numbers are used so that 255 can be tried as well. Reasons 3, 6, 8 and 255 share the
  // save-failed sentence.
  const std::vector<Case> cases = {
      {1, "The microphone disconnected or stopped responding. Your captured audio has been kept."},
      {2, "Recording could not keep up with the audio device. Your captured audio has been kept."},
      {3, save_failed},
      {4, "Recording stopped because disk space is running low. Your captured audio has been kept."},
      {5, "Recording reached its time or file size limit. Your captured audio has been kept."},
      {6, save_failed},
      {7, "Microphone access was denied. Allow Lumivare in your system microphone settings."},
      {8, save_failed},
      {255, save_failed},
  };
  for (const Case& c : cases) {
    CaptureManifest record = new_record(new_id());
    record.state = "recording";
    // An error already on the record must give way to the sentence for the stop reason.
    record.error = "An earlier error.";
    apply_writer_status(record, WriterSnapshot{0, 0, 0.0F, static_cast<StopReason>(c.reason), false});
    // The reason is converted to int because a std::uint8_t would be printed as a character.
    EXPECT_EQ(record.state, "interrupted") << int(c.reason);
    EXPECT_EQ(record.error, std::string(c.message)) << int(c.reason);
  }
}

TEST(WriterStatusTest, TheFirstStopReasonWinsAndTheLevelKeepsItsBits) {
  WriterStatus status;
  EXPECT_TRUE(status.set_stop_reason(stop_reason::overrun));
  EXPECT_FALSE(status.set_stop_reason(stop_reason::device_lost));
  // 0.1F has no exact binary form, so the equality below holds only if the level comes back bit
  // for bit, without rounding or scaling on the way.
  status.set_input_level(0.1F);
  status.frames.store(5);
  EXPECT_EQ(status.snapshot(), (WriterSnapshot{5, 0, 0.1F, stop_reason::overrun, false}));
}

TEST(WriterHandleTest, StopAnswersTheThreadsOwnResult) {
  // An empty handle has no thread to join and yields an error result instead of a crash.
  EXPECT_EQ(stop_audio_writer(WriterHandle()).error().code, "microphone_unavailable");

  auto failing = testing::start_test_writer([](WriterStatus&, const std::atomic<bool>&) -> Result<WriterSnapshot> {
    return fail(errors::capture_storage_unavailable);
  });
  EXPECT_EQ(stop_audio_writer(std::move(failing)).error().code, "capture_storage_unavailable");

  // An exception must not leave the thread function, as that would end the process. It turns into
  // the general microphone error, and its own text is not passed on.
  auto throwing = testing::start_test_writer([](WriterStatus&, const std::atomic<bool>&) -> Result<WriterSnapshot> {
    throw std::runtime_error("unexpected");
  });
  // The shared status is copied out first, because the handle is moved into the stop call.
  auto status = throwing.status;
  EXPECT_EQ(stop_audio_writer(std::move(throwing)).error().message,
            "The microphone could not be started. Check your microphone connection and system permissions, then try "
            "again.");
  // The finished flag is set even after an exception; code that waits for it would otherwise hang.
  EXPECT_TRUE(status->finished.load());

  auto running = testing::start_running_writer(321);
  EXPECT_EQ(stop_audio_writer(std::move(running))->frames, 321U);
}

TEST(WriterHandleTest, ReleasingAHandleStopsTheWriterWithoutWaiting) {
  auto handle = testing::start_running_writer();
  auto status = handle.status;
  auto stop = handle.stopFlag;
  // Dropping asks the writer to stop but does not join it. The flag is therefore set as soon as
  // the call returns, while the thread's end has to be polled for.
  drop_audio_writer_handle(std::move(handle));
  EXPECT_TRUE(stop->load());
  EXPECT_TRUE(testing::wait_until([&] { return status->finished.load(); }));
}

}  // namespace
}  // namespace lumivare::capture
