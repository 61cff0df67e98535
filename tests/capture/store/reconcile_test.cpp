// Reconciliation of the store with an audio writer that ended by itself,
// and reading a record with the running writer's counters.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/atomic_file.hpp"
#include "base/crypto.hpp"
#include "capture/store/active_capture.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_progress.hpp"
#include "capture/store/capture_store.hpp"
#include "store_fixture.hpp"

namespace lumivare::capture {
namespace {

using testing::new_id;
using testing::new_record;
using testing::owner_a;
using testing::owner_b;
using testing::read_file;
using testing::StoreFixture;
using testing::wait_until;
using testing::wav_header;

// A writer that writes `frames` and then ends by itself with `reason`.
WriterHandle writer_that_stops(std::uint64_t frames, StopReason reason) {
  // The frames and reason are captured by value because the lambda runs on the writer's thread
  // after this function has returned.
  return testing::start_test_writer(
      [frames, reason](WriterStatus& status, const std::atomic<bool>&) -> Result<WriterSnapshot> {
        status.frames.store(frames);
        // Two bytes for each frame plus 44 for the header, the same sum that apply_writer_status
        // makes.
        status.bytes.store(frames * 2 + 44);
        if (reason != stop_reason::none) status.set_stop_reason(reason);
        return status.snapshot();
      });
}

// Sets the stage for a reconcile: a stored record in state "recording", with audio on disk, whose
// writer a test then places in the active slot.
class ReconcileTest : public StoreFixture {
 protected:
  // The default audio holds 3200 sample bytes, which is 1600 frames or 100 ms at 16000 per second.
  // Tests whose writer claims another frame count can therefore tell whether a figure came from
  // the writer or from the file.
  CaptureManifest recording(const std::string& audio = wav_header({.rate = 16000}) + std::string(3200, '\x01')) {
    CaptureManifest record = new_record(new_id());
    record.state = "recording";
    record.sampleRate = 16000;
    return add_record(record, audio);
  }

  // Hashes the file as it is at the time of the call. A reconcile may repair the file, so the
  // digest has to be taken afterwards.
  std::string audio_digest(const CaptureManifest& record) {
    return sha256_hex(read_file(captures() / record.id / "audio.wav"));
  }
};

// Reconciling acts on writers that have finished. With one still running it succeeds, keeps the
// slot filled and leaves the record as it was.
TEST_F(ReconcileTest, ARunningWriterIsLeftAlone) {
  const CaptureManifest record = recording();
  activate(record, testing::start_running_writer());
  ASSERT_TRUE(reconcile_active_capture(*store));
  EXPECT_FALSE(slot_empty());
  EXPECT_EQ(stored(record.id), record);
}

TEST_F(ReconcileTest, AWriterStoppedByLowDiskSettlesTheRecord) {
  const CaptureManifest record = recording();
  WriterHandle writer = writer_that_stops(16000, stop_reason::low_disk);
  // The thread must have ended before the reconcile, which would otherwise take the writer for a
  // running one and change nothing.
  ASSERT_TRUE(wait_until([&] { return writer.finished(); }));
  activate(record, std::move(writer));

  ASSERT_TRUE(reconcile_active_capture(*store));
  EXPECT_TRUE(slot_empty());
  const CaptureManifest settled = stored(record.id);
  EXPECT_EQ(settled.state, "interrupted");
  EXPECT_EQ(settled.error, "Recording stopped because disk space is running low. Your captured audio has been kept.");
  // 16000 frames at 16000 per second. The size that follows is 16000 * 2 + 44 = 32044, although
  // the file is much shorter: after a good join the writer's counters are used, not the file's
  // length.
  EXPECT_EQ(settled.durationMs, 1000U);
  EXPECT_EQ(settled.sizeBytes, 32044U);
  // The digest, unlike the counters, is taken from the audio file itself.
  EXPECT_EQ(settled.mediaSha256, audio_digest(record));
  EXPECT_EQ(on_disk(record.id), encode_capture_manifest(settled));
}

TEST_F(ReconcileTest, AWriterThatEndedWithoutAReasonGetsTheGeneralSentence) {
  const CaptureManifest record = recording();
  // With no reason set, the counters do not interrupt the record by themselves, so the reconcile
  // has to supply both the state and a sentence. 1600 frames make the 100 ms below.
  WriterHandle writer = writer_that_stops(1600, stop_reason::none);
  ASSERT_TRUE(wait_until([&] { return writer.finished(); }));
  activate(record, std::move(writer));
  ASSERT_TRUE(reconcile_active_capture(*store));
  const CaptureManifest settled = stored(record.id);
  EXPECT_EQ(settled.state, "interrupted");
  EXPECT_EQ(settled.error, "Recording stopped unexpectedly. Your saved audio has been kept.");
  EXPECT_EQ(settled.durationMs, 100U);
}

TEST_F(ReconcileTest, AFailedJoinFallsBackToTheRepairedHeader) {
  // 1001 sample bytes behind a header that still says 0.
  const CaptureManifest record = recording(wav_header({.rate = 16000}) + std::string(1001, '\x02'));
  // The exception leaves no final snapshot, so length and duration must be found from the audio
  // file.
  WriterHandle writer = testing::start_test_writer(
      [](WriterStatus&, const std::atomic<bool>&) -> Result<WriterSnapshot> { throw std::runtime_error("crash"); });
  ASSERT_TRUE(wait_until([&] { return writer.finished(); }));
  activate(record, std::move(writer));
  ASSERT_TRUE(reconcile_active_capture(*store));
  const CaptureManifest settled = stored(record.id);
  EXPECT_EQ(settled.state, "interrupted");
  // A sample takes two bytes, so 1001 bytes hold 500 whole samples and one stray byte. The stray
  // byte is dropped: 1000 + 44 = 1044.
  EXPECT_EQ(settled.sizeBytes, 1044U);
  // This is 31.25 ms, cut to 31 by the integer division.
  EXPECT_EQ(settled.durationMs, 500U * 1000 / 16000);
  // The repair shortens the file itself, so record and file agree on the size.
  EXPECT_EQ(std::filesystem::file_size(captures() / record.id / "audio.wav"), 1044U);
  EXPECT_EQ(settled.mediaSha256, audio_digest(record));
}

TEST_F(ReconcileTest, AnUnreadableWavLeavesTheCountersAndNoDigest) {
  CaptureManifest record = new_record(new_id());
  record.state = "recording";
  record.sampleRate = 16000;
  // The two figures belong together: 42 ms at 16000 per second are 672 frames, and 672 * 2 + 44 =
  // 1388.
  record.durationMs = 42;
  record.sizeBytes = 1388;
  // A digest left over from before must not outlive the settling, as there is no file it could
  // vouch for.
  record.mediaSha256 = std::string(64, 'c');
  add_record(record);  // no audio.wav at all
  WriterHandle writer = testing::start_test_writer(
      [](WriterStatus&, const std::atomic<bool>&) -> Result<WriterSnapshot> { throw std::runtime_error("crash"); });
  ASSERT_TRUE(wait_until([&] { return writer.finished(); }));
  activate(record, std::move(writer));
  ASSERT_TRUE(reconcile_active_capture(*store));
  const CaptureManifest settled = stored(record.id);
  // Neither the writer nor the file gives a length here, so the last known figures stay in place
  // of zeros.
  EXPECT_EQ(settled.durationMs, 42U);
  EXPECT_EQ(settled.sizeBytes, 1388U);
  EXPECT_FALSE(settled.mediaSha256);
}

// The settling is done in memory even when the disk is full, so the
// command that reconciled goes on: a listing shows the recordings, and a
// stop acts at the first press.
TEST_F(ReconcileTest, AFailedSaveLeavesTheInterruptedRecordInMemoryAndTheCallerGoesOn) {
  const CaptureManifest record = recording();
  WriterHandle writer = writer_that_stops(16000, stop_reason::device_lost);
  ASSERT_TRUE(wait_until([&] { return writer.finished(); }));
  activate(record, std::move(writer));
  // The fault covers the settling's manifest write and is lifted right after the call, before
  // anything can leave the test.
  set_atomic_write_seams_for_testing({.fail_before_rename = [] { return true; }, .fail_directory_sync = {}});
  auto reconciled = reconcile_active_capture(*store);
  set_atomic_write_seams_for_testing({});
  EXPECT_TRUE(reconciled);
  EXPECT_TRUE(slot_empty());
  const CaptureManifest now = stored(record.id);
  EXPECT_EQ(now.state, "interrupted");
  // The storage sentence takes the place of the one for the lost device, so the user is told about
  // the failed save.
  EXPECT_EQ(now.error, errors::local_storage_unavailable.message);
  // The file still says "recording" while memory says "interrupted", so the two differ until a
  // later save succeeds.
  EXPECT_EQ(on_disk(record.id), encode_capture_manifest(record)) << "the file keeps its last good content";
}

TEST_F(ReconcileTest, AWriterWhoseRecordIsGoneIsReleased) {
  const CaptureManifest record = recording();
  WriterHandle writer = writer_that_stops(10, stop_reason::none);
  ASSERT_TRUE(wait_until([&] { return writer.finished(); }));
  // The flag is shared with the writer and copied here because the handle is moved into the slot
  // below.
  auto stop = writer.stopFlag;
  // The slot names another account than the record's.
  {
    // The inner block lets go of the slot's lock before the reconcile takes it; holding it across
    // the call would block this thread on itself.
    auto slot = testing::slot_of(*store).lock();
    **slot = ActiveCapture{record.id, owner_b(), std::move(writer)};
  }
  // The lookup uses the owner named in the slot, so a record under another account counts as
  // missing. The slot is emptied all the same, as the next reconcile would otherwise fail in the
  // same way.
  EXPECT_EQ(reconcile_active_capture(*store).error().code, "capture_not_found");
  EXPECT_TRUE(slot_empty());
  EXPECT_TRUE(stop->load());
  // The other account's record is not touched, not even to mark it interrupted.
  EXPECT_EQ(stored(record.id), record);
}

// A writer that stopped because its folder went (its progress save failed)
// cannot be settled from the folder, but its record must not stay
// "recording" without a writer: every guard would then see an active
// recording for good.
TEST_F(ReconcileTest, AWriterWhoseFolderIsGoneLeavesItsRecordInterrupted) {
  const CaptureManifest record = recording();
  WriterHandle writer = writer_that_stops(16000, stop_reason::save_failed);
  ASSERT_TRUE(wait_until([&] { return writer.finished(); }));
  activate(record, std::move(writer));
  // The folder goes after the writer has ended, so the reconcile finds a finished writer and a
  // record in memory, but nothing on disk to settle.
  std::filesystem::remove_all(captures() / record.id);

  auto reconciled = reconcile_active_capture(*store);
  ASSERT_FALSE(reconciled);
  EXPECT_EQ(reconciled.error().code, "capture_not_found");
  EXPECT_TRUE(slot_empty());
  const CaptureManifest now = stored(record.id);
  EXPECT_EQ(now.state, "interrupted");
  // The record carries the same sentence that the caller receives, instead of the one for the
  // writer's stop reason.
  EXPECT_EQ(now.error, reconciled.error().message);
  EXPECT_EQ(now.durationMs, 1000U) << "the writer's final counters are kept";
  EXPECT_FALSE(has_active_capture(*store));
  // The error is reported once. The slot is empty now, so a second call has nothing to do and
  // succeeds.
  EXPECT_TRUE(reconcile_active_capture(*store));
}

TEST_F(ReconcileTest, APoisonedSlotIsAStorageFailure) {
  testing::slot_of(*store).mark_poisoned_for_testing();
  EXPECT_EQ(reconcile_active_capture(*store).error().code, "capture_storage_unavailable");
  // The id does not exist, yet the answer is the storage error and not "capture_not_found": the
  // slot is consulted before the record is looked up.
  EXPECT_EQ(get_capture_with_live_status(*store, owner_a(), new_id()).error().code, "capture_storage_unavailable");
  EXPECT_EQ(list_capture_summaries(*store, owner_a()).error().code, "capture_storage_unavailable");
}

TEST_F(ReconcileTest, APoisonedOperationLockIsAStorageFailure) {
  // The slot and the records are in order here, so the failure shows that reading and listing take
  // the operation lock too.
  testing::operation_lock_of(*store).mark_poisoned_for_testing();
  EXPECT_EQ(get_capture_with_live_status(*store, owner_a(), new_id()).error().code, "capture_storage_unavailable");
  EXPECT_EQ(list_capture_summaries(*store, owner_a()).error().code, "capture_storage_unavailable");
}

TEST_F(ReconcileTest, LiveStatusShowsTheWritersCountersOnTheCopyOnly) {
  const CaptureManifest record = recording();
  activate(record, testing::start_running_writer(32000));
  // The writer publishes its counters from its own thread, so the test waits for them to appear.
  // The lock is taken afresh for each look and released between looks.
  ASSERT_TRUE(wait_until([&] {
    auto slot = testing::slot_of(*store).lock();
    return (**slot)->writer.snapshot().frames == 32000;
  }));
  auto live = get_capture_with_live_status(*store, owner_a(), record.id);
  ASSERT_TRUE(live);
  // 32000 frames at 16000 per second are 2000 ms, and 32000 * 2 + 44 = 64044 bytes.
  EXPECT_EQ(live->durationMs, 2000U);
  EXPECT_EQ(live->sizeBytes, 64044U);
  // The live counters go into the returned copy; the stored record changes when progress is saved
  // or the capture is settled, not when it is read.
  EXPECT_EQ(stored(record.id), record);
  EXPECT_EQ(get_capture_with_live_status(*store, owner_b(), record.id).error().code, "capture_not_found");
}

// The writer's progress save as the audio engine makes it: under the
// records lock, only while the record is "recording", file before memory.
Result<void> save_progress(const WeakCaptureRecords& weak, const std::filesystem::path& captures, const std::string& id,
                           const WriterSnapshot& snapshot) {
  // The callback runs under the records lock, so no other change can slip in between the state
  // check and the put.
  return weak.update_records([&](RecordsEdit& records) -> Result<void> {
    const CaptureManifest* found = records.find(id);
    // A record that is gone or already settled is no error, but nothing is written: a late save
    // would otherwise turn an interrupted record back into a recording one.
    if (found == nullptr || found->state != "recording") return {};
    CaptureManifest copy = *found;
    apply_writer_status(copy, snapshot);
    // Returning before the put leaves memory at the old content when the file could not be
    // written.
    if (auto written = write_capture_manifest(captures, copy); !written) return written;
    (void)records.put(std::move(copy));
    return {};
  });
}

// A writer that saves its progress all the time and stops by itself while
// other threads read the store: the slot is held across the join, the
// writer's last save needs the records lock, and nobody may wait for the
// writer while holding that lock.
TEST_F(ReconcileTest, AWriterSavingProgressWhileTheStoreIsReadEndsSettled) {
  const CaptureManifest record = recording();
  const WeakCaptureRecords weak = store->weak_records();
  const std::filesystem::path folder = captures();
  const std::string id = record.id;
  // The thread works on copies of the path and id and on a weak handle to the records, so it does
  // not depend on this function's locals.
  activate(record,
           testing::start_test_writer(
               [weak, folder, id](WriterStatus& status, const std::atomic<bool>& stop) -> Result<WriterSnapshot> {
                 // 50 passes of 160 frames make 8000 in total, unless a stop request ends the loop
                 // early.
                 for (int pass = 0; pass < 50 && !stop.load(); ++pass) {
                   status.frames.fetch_add(160);
                   // The first stop reason wins, so one failed save would block the device_lost
                   // set after the loop and show up in the error sentence checked at the end.
                   if (!save_progress(weak, folder, id, status.snapshot()))
                     status.set_stop_reason(stop_reason::save_failed);
                 }
                 status.set_stop_reason(stop_reason::device_lost);
                 // The snapshot is taken once, after the reason is set, so the last save and the
                 // thread's result carry the same figures.
                 const WriterSnapshot last = status.snapshot();
                 (void)save_progress(weak, folder, id, last);  // the final save, taken under the records lock
                 status.set_input_level(0.0F);
                 return last;
               }));

  std::atomic<bool> done{false};
  // Listing reconciles as well, so either this thread or the polling one below may be the one that
  // joins the writer and settles the record.
  std::thread reader([&] {
    while (!done.load()) (void)list_capture_summaries(*store, owner_a());
  });
  // The read is made for its reconcile and its result is ignored. The slot empties once the writer
  // has ended and been joined; a deadlock between the locks would show as a timeout here.
  ASSERT_TRUE(wait_until([&] {
    (void)get_capture_with_live_status(*store, owner_a(), id);
    return slot_empty();
  }));
  // The flag must be set before the join, since the reader loops until it sees it.
  done.store(true);
  reader.join();

  const CaptureManifest settled = stored(id);
  EXPECT_EQ(settled.state, "interrupted");
  EXPECT_EQ(settled.error, "The microphone disconnected or stopped responding. Your captured audio has been kept.");
  // 8000 * 1000 / 16000 = 500, so no pass was lost to the competing readers.
  EXPECT_EQ(settled.durationMs, 500U);
  EXPECT_EQ(on_disk(id), encode_capture_manifest(settled));
}

}  // namespace
}  // namespace lumivare::capture
