// Whether a recording is active, and settling every active recording when
// the session it belongs to has ended.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "base/atomic_file.hpp"
#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "capture/store/active_capture.hpp"
#include "capture/store/capture_listing.hpp"
#include "capture/store/capture_manifest.hpp"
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
using testing::u32_at;
using testing::wav_header;

// Adds records with real audio files to the store fixture, so that settling has something to
// repair, measure and hash.
class ActiveCaptureTest : public StoreFixture {
 protected:
  // A record in `state` at 16 kHz with `data_bytes` of audio behind a header
  // that still claims no data, as a writer that never finished leaves it.
  CaptureManifest with_audio(std::string_view state, std::size_t data_bytes, CaptureOwner owner = owner_a()) {
    CaptureManifest record = new_record(new_id(), std::move(owner));
    record.state = std::string(state);
    // The same rate goes into the header below, so the duration is worked out from matching
    // values.
    record.sampleRate = 16000;
    return add_record(record, wav_header({.rate = 16000}) + std::string(data_bytes, '\x02'));
  }

  // Reads the file from disk on each call, so a call after settling returns the repaired bytes.
  std::string audio_of(const CaptureManifest& record) { return read_file(captures() / record.id / "audio.wav"); }
};

TEST_F(ActiveCaptureTest, ActivityFollowsTheSlotAndTheRecordStates) {
  EXPECT_FALSE(has_active_capture(*store));
  // The idle records pile up in one store, so each check also covers the ones added before.
  for (const std::string_view idle : {"interrupted", "saved_local", "failed_local", "uploading", "ready"}) {
    const CaptureManifest record = with_audio(idle, 0);
    EXPECT_FALSE(has_active_capture(*store)) << idle;
  }
  for (const std::string_view active : {"starting", "recording", "paused"}) {
    // Starts again with an empty store. Otherwise the first active record would make the later
    // states pass whatever they are.
    TearDown();
    SetUp();
    (void)with_audio(active, 0);
    EXPECT_TRUE(has_active_capture(*store)) << active;
  }
}

TEST_F(ActiveCaptureTest, AWriterInTheSlotIsActiveWhateverTheRecordSays) {
  const CaptureManifest record = with_audio("saved_local", 0);
  // The state "saved_local" is not active by itself, as the test above shows, so the answer has to
  // come from the slot.
  activate(record, testing::start_running_writer());
  EXPECT_TRUE(has_active_capture(*store));
}

TEST_F(ActiveCaptureTest, APoisonedLockCountsAsActive) {
  // No recording exists, yet the answer is true: a state that cannot be read is taken as active
  // instead of idle.
  testing::slot_of(*store).mark_poisoned_for_testing();
  EXPECT_TRUE(has_active_capture(*store));
  // A new store clears the poisoned slot, so the second half tests the lock on the records alone.
  TearDown();
  SetUp();
  testing::records_of(*store).mark_poisoned_for_testing();
  EXPECT_TRUE(has_active_capture(*store));
}

TEST_F(ActiveCaptureTest, TheRunningRecordingIsStoppedAndSavedWithItsDigest) {
  // One byte more than 1600 whole 16-bit samples. The 3200 bytes that remain last 100 ms at 16,000
  // mono samples a second, that is 32,000 bytes a second.
  const CaptureManifest record = with_audio("recording", 3201);
  activate(record, testing::start_running_writer(1600));

  ASSERT_TRUE(interrupt_active_recordings(*store));
  EXPECT_TRUE(slot_empty());
  const CaptureManifest settled = stored(record.id);
  EXPECT_EQ(settled.state, "saved_local");
  EXPECT_EQ(settled.error, std::nullopt);
  // The repaired file decides: the odd byte is cut and both sizes agree.
  const std::string audio = audio_of(record);
  ASSERT_EQ(audio.size(), 44U + 3200U);
  // Offset 40 of the header holds the audio size. Offset 4 holds the file size without its first 8
  // bytes: 3244 - 8 = 3236.
  EXPECT_EQ(u32_at(audio, 40), 3200U);
  EXPECT_EQ(u32_at(audio, 4), 3236U);
  // The digest must match the file after its repair, so hashing before the header and the odd byte
  // are fixed would fail here.
  EXPECT_EQ(settled.mediaSha256, sha256_hex(audio));
  EXPECT_EQ(settled.durationMs, 100U);
  EXPECT_EQ(settled.sizeBytes, 3244U);
  // The record in memory and the manifest on disk have to agree, or a later start would load
  // something else.
  EXPECT_EQ(read_file(captures() / record.id / "manifest.json"), encode_capture_manifest(settled));
}

TEST_F(ActiveCaptureTest, RecordsWithoutAWriterAreSettledFromTheirAudio) {
  const CaptureManifest paused = with_audio("paused", 320);
  const CaptureManifest starting = new_record(new_id());  // no audio.wav at all
  (void)add_record(starting);
  // "ready" is not an active state. The whole record is compared later to show that settling
  // leaves it alone.
  const CaptureManifest finished = with_audio("ready", 320);

  ASSERT_TRUE(interrupt_active_recordings(*store));
  EXPECT_EQ(stored(paused.id).state, "saved_local");
  EXPECT_EQ(stored(paused.id).mediaSha256, sha256_hex(audio_of(paused)));
  const CaptureManifest lost = stored(starting.id);
  EXPECT_EQ(lost.state, "failed_local");
  EXPECT_EQ(lost.error, std::string(kUnrecoverableAudioMessage));
  // Without audio there is nothing to hash, so the failed record carries an error text and no
  // digest.
  EXPECT_EQ(lost.mediaSha256, std::nullopt);
  EXPECT_EQ(read_file(captures() / starting.id / "manifest.json"), encode_capture_manifest(lost));
  EXPECT_EQ(stored(finished.id), finished);

  // Nothing is left to settle: a second run changes nothing.
  const CaptureManifest before = stored(paused.id);
  ASSERT_TRUE(interrupt_active_recordings(*store));
  EXPECT_EQ(stored(paused.id), before);
  EXPECT_FALSE(has_active_capture(*store));
}

TEST_F(ActiveCaptureTest, EveryRecordIsAttemptedAndTheFirstFailureIsAnswered) {
  const CaptureManifest first = with_audio("paused", 320);
  // A different owner, because settling covers the open recordings of each account and not just
  // one.
  const CaptureManifest second = with_audio("recording", 320, owner_b());
  // The ids are made anew on each run and records are settled in id order, so comparing them tells
  // which one meets the failing write.
  const std::string& earlier = first.id < second.id ? first.id : second.id;
  const std::string& later = first.id < second.id ? second.id : first.id;
  // Only the first manifest write fails.
  auto writes = std::make_shared<std::atomic<int>>(0);
  manifest_writes.set(
      {.fail_before_rename = [writes] { return writes->fetch_add(1) == 0; }, .fail_directory_sync = {}});

  auto settled = interrupt_active_recordings(*store);
  ASSERT_FALSE(settled);
  // The manifest writer's own error, passed on.
  EXPECT_EQ(settled.error().code, "local_storage_unavailable");
  // A record whose save failed does not stay active in memory. It becomes "interrupted" and
  // carries the message of the error that was returned.
  EXPECT_EQ(stored(earlier).state, "interrupted");
  EXPECT_EQ(stored(earlier).error, settled.error().message);
  EXPECT_EQ(stored(later).state, "saved_local");
}

// A recording the settling could not reach (its folder went) is still
// "interrupted" in memory; the listing must not keep showing the text it
// wrote for the record before, which still says "paused".
TEST_F(ActiveCaptureTest, AnUnsettledRecordIsListedInItsNewState) {
  const CaptureManifest paused = with_audio("paused", 320);
  ASSERT_TRUE(save_capture(*store, paused));
  const auto listed_state = [&] {
    auto texts = list_capture_summary_texts(*store, owner_a());
    // Gives an empty state unless exactly one recording is listed, so a missing or doubled entry
    // fails the comparisons too.
    return texts && texts->size() == 1 ? (*texts)[0].record->state : RecordState();
  };
  // This first listing has to come before the folder is removed, so that a text saying "paused"
  // exists and could wrongly be shown again.
  ASSERT_EQ(listed_state(), "paused");
  std::filesystem::remove_all(captures() / paused.id);

  EXPECT_EQ(interrupt_active_recordings(*store).error().code, "capture_not_found");
  EXPECT_EQ(stored(paused.id).state, "interrupted");
  EXPECT_EQ(listed_state(), "interrupted");
}

TEST_F(ActiveCaptureTest, APoisonedOperationLockSettlesNothing) {
  const CaptureManifest record = with_audio("recording", 320);
  testing::operation_lock_of(*store).mark_poisoned_for_testing();
  auto settled = interrupt_active_recordings(*store);
  ASSERT_FALSE(settled);
  EXPECT_EQ(settled.error().code, "capture_storage_unavailable");
  // The whole record is unchanged, so the refusal comes before any state is touched.
  EXPECT_EQ(stored(record.id), record);
}

TEST_F(ActiveCaptureTest, TheOpenRecordingIsTheSlotsElseTheFirstOpenRecordInIdOrder) {
  auto none = find_active_capture(*store);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  const CaptureManifest first = with_audio("paused", 0, owner_b());
  const CaptureManifest second = with_audio("starting", 0);
  (void)with_audio("interrupted", 0);
  // Ids are new on each run, so the expected record is picked by comparing them. The "interrupted"
  // record is not open and must not be chosen, even if its id sorts first.
  const CaptureManifest& earlier = first.id < second.id ? first : second;
  auto open = find_active_capture(*store);
  ASSERT_TRUE(open && open->has_value());
  EXPECT_EQ((*open)->id, earlier.id);
  EXPECT_EQ((*open)->owner, earlier.owner);

  // Two open records are still in the store, and this one is not open by its state. It is found
  // because its writer holds the slot.
  const CaptureManifest running = with_audio("saved_local", 0);
  activate(running, testing::start_running_writer());
  auto held = find_active_capture(*store);
  ASSERT_TRUE(held && held->has_value());
  EXPECT_EQ((*held)->id, running.id);

  TearDown();  // stops the writer before the slot is poisoned
  testing::slot_of(*store).mark_poisoned_for_testing();
  auto poisoned = find_active_capture(*store);
  // Here an unreadable slot is an error and not an empty answer, whereas has_active_capture, which
  // can only say yes or no, answers true.
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().code, "capture_storage_unavailable");
}

}  // namespace
}  // namespace lumivare::capture
