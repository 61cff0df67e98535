// The state table, and settling a recording for a pause or a stop, checked
// against the table of outcomes over crafted records.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "capture/store/active_capture.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_states.hpp"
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
using testing::wav_header;

// Checks which requests each state word of a recording accepts, then sends pauses and stops
// through a CaptureStore to see how they settle. The CaptureStatesTest cases call the state
// functions directly and need no store. The StopOrPauseTest cases put a record on disk and in the
// store's map, place a test writer in the active slot where one is wanted, send the request, and
// compare the answer with what the map, the manifest or audio.wav then holds. The slot has to be
// filled before the request, because a "recording" record settles only when the slot holds a
// writer for the same id and owner.
TEST(CaptureStatesTest, TheTableAcceptsWhatEachRequestNeeds) {
  using enum CaptureAction;
  struct Row {
    std::string_view state;
    bool open;
    // The complete list for the state: an action left out of it is expected to be refused, so a
    // new permission in the table fails here until the row is updated.
    std::vector<CaptureAction> accepted;
  };
  // "Recording" with a capital gets the same answers as the unknown "archived", which pins that
  // words are matched by exact case: it is not open and cannot be paused or stopped.
  const std::vector<Row> rows{
      {"starting", true, {stop}},
      {"recording", true, {pause, stop, marker, retry_live}},
      {"paused", true, {stop, resume, marker}},
      {"interrupted", false, {stop, resume, edit_details, playback}},
      {"saved_local", false, {edit_details, upload, playback}},
      {"failed_local", false, {edit_details, playback}},
      {"upload_waiting", false, {edit_details, upload, playback, ticker_upload}},
      {"uploading", false, {edit_details, playback}},
      {"upload_paused", false, {edit_details, upload, playback}},
      {"upload_failed", false, {edit_details, upload, playback}},
      {"processing", false, {edit_details, playback, ticker_upload}},
      {"processing_failed", false, {edit_details, playback, marker_sync}},
      {"ready", false, {edit_details, playback, marker_sync}},
      // A word of a later version: only what keeps away from open recordings.
      {"archived", false, {edit_details, playback}},
      {"Recording", false, {edit_details, playback}},
  };
  // Only these ten actions are crossed with the rows above. The upload task, pausing an upload,
  // removal and optimization have their own table in the next test.
  const std::vector<CaptureAction> all{pause,        stop,   resume,   marker,        retry_live,
                                       edit_details, upload, playback, ticker_upload, marker_sync};
  for (const Row& row : rows) {
    EXPECT_EQ(is_open_state(row.state), row.open) << row.state;
    for (const CaptureAction action : all) {
      const bool expected = std::ranges::find(row.accepted, action) != row.accepted.end();
      EXPECT_EQ(capture_action_allowed(action, row.state), expected)
          << row.state << " action " << static_cast<int>(action);
      // The same question asked in the form that carries an error. It must agree with the plain
      // yes or no for each pair, or callers of the two would behave differently.
      const auto required = require_capture_state(action, row.state);
      EXPECT_EQ(required.has_value(), expected);
      if (!expected) {
        // A refused upload has a code of its own, whatever the state; the other nine actions share
        // one. For example, upload on "paused" gives "recording_not_saved", while resume on
        // "ready" gives "capture_state_changed".
        EXPECT_EQ(required.error().code, action == upload ? "recording_not_saved" : "capture_state_changed");
      }
    }
  }
}

// The rules of the upload, the removal and the ticker's optimization, and
// the words a later version may write: "failed" is removable, and a word
// beginning with "upload_" counts as an upload state.
TEST(CaptureStatesTest, TheTableAnswersTheUploadRemovalAndOptimizationRules) {
  using enum CaptureAction;
  struct Row {
    std::string_view state;
    // Independent of the accepted actions: "processing" accepts upload_task without being an
    // upload state, and "upload_archived" is an upload state that accepts none of the four.
    bool upload_state;
    std::vector<CaptureAction> accepted;
  };
  // "upload_paused" differs from the other known upload words only in refusing pause_upload, as it
  // is paused already.
  const std::vector<Row> rows{
      {"starting", false, {}},
      {"recording", false, {}},
      {"paused", false, {}},
      {"interrupted", false, {}},
      {"saved_local", false, {upload_task, remove, ticker_optimization}},
      {"failed_local", false, {remove}},
      {"upload_waiting", true, {upload_task, pause_upload}},
      {"uploading", true, {upload_task, pause_upload}},
      {"upload_paused", true, {upload_task}},
      {"upload_failed", true, {upload_task, pause_upload}},
      {"processing", false, {upload_task, remove}},
      {"processing_failed", false, {upload_task, remove}},
      {"ready", false, {upload_task, remove}},
      {"failed", false, {remove}},
      {"upload_archived", true, {}},
      {"archived", false, {}},
  };
  const std::vector<CaptureAction> all{upload_task, pause_upload, remove, ticker_optimization};
  for (const Row& row : rows) {
    EXPECT_EQ(is_upload_state(row.state), row.upload_state) << row.state;
    for (const CaptureAction action : all) {
      const bool expected = std::ranges::find(row.accepted, action) != row.accepted.end();
      EXPECT_EQ(capture_action_allowed(action, row.state), expected)
          << row.state << " action " << static_cast<int>(action);
    }
  }
}

// Crosses the state word with the marks that an upload leaves on a record. The "saved" and
// "admission attempted" rows differ only in the admission flag, so that flag alone turns both
// answers from true to false while the state is still "saved_local".
TEST(CaptureStatesTest, OptimizationAndDetailsFollowTheSavedStateUntilAnUploadBegins) {
  struct Case {
    std::string_view name;
    std::string_view state;
    bool upload;
    bool admission;
    CompressionState compression;
    bool eligible;
    // Stricter than `eligible`: while the encoding runs the record stays eligible, but the choice
    // of asset is closed. A failed optimization opens it again.
    bool choice;
  };
  const std::vector<Case> cases{
      {"saved", "saved_local", false, false, CompressionState::pending, true, true},
      {"saved, encoding", "saved_local", false, false, CompressionState::encoding, true, false},
      {"saved, failed optimization", "saved_local", false, false, CompressionState::failed, true, true},
      {"admission attempted", "saved_local", false, true, CompressionState::pending, false, false},
      {"upload planned", "saved_local", true, false, CompressionState::ready, false, false},
      {"interrupted", "interrupted", false, false, CompressionState::pending, false, false},
      {"an unknown word", "archived", false, false, CompressionState::pending, false, false},
  };
  for (const Case& c : cases) {
    CaptureManifest record;
    record.state = c.state;
    // An empty plan is enough, because upload_begun looks at whether a plan is present and not at
    // what it contains.
    if (c.upload) record.upload = CaptureUpload{};
    record.admissionAttempted = c.admission;
    record.compression.state = c.compression;
    // Either mark alone counts as begun, so an admission that was attempted but left no plan still
    // closes optimization.
    EXPECT_EQ(upload_begun(record), c.upload || c.admission) << c.name;
    EXPECT_EQ(optimization_eligible(record), c.eligible) << c.name;
    EXPECT_EQ(asset_choice_allowed(record), c.choice) << c.name;
  }
}

// A record written with an unfamiliar word must keep that word, or reading and saving it again
// would replace the state with something else.
TEST(CaptureStatesTest, ARecordStateKeepsAWordThisBuildDoesNotKnow) {
  for (const std::string_view word : kCaptureStateWords) {
    const RecordState state(word);
    EXPECT_NE(state.value(), CaptureState::unknown) << word;
    EXPECT_EQ(state.word(), word);
    // Building from the enum value has to give back an equal state, so each known word and its
    // value convert both ways without loss.
    EXPECT_EQ(state, RecordState(state.value()));
  }
  const RecordState later("archived");
  EXPECT_EQ(later.value(), CaptureState::unknown);
  EXPECT_EQ(later.word(), "archived");
  // Comparison takes the text into account. If it went by the value alone, "archived" would equal
  // a bare CaptureState::unknown, which the next check rules out.
  EXPECT_FALSE(later == RecordState("Archived"));
  EXPECT_FALSE(later == RecordState(CaptureState::unknown));
  EXPECT_EQ(RecordState().word(), "");
}

// What the store's active slot holds, relative to the record under test. The last two differ from
// it in one field each, so id and owner are shown to be compared separately.
enum class Slot { empty, this_writer, other_id, other_owner };

class StopOrPauseTest : public StoreFixture {
 protected:
  // A record in `state` at 16 kHz whose audio.wav holds `data_bytes` behind a
  // header that still claims none.
  CaptureManifest with_audio(std::string_view state, std::size_t data_bytes = 3201, std::string_view error = {}) {
    CaptureManifest record = new_record(new_id());
    record.state = std::string(state);
    // With no text given the field stays unset, which is different from holding an empty sentence.
    if (!error.empty()) record.error = std::string(error);
    record.sampleRate = 16000;
    // The default 3201 bytes are 1600 two-byte samples plus one dangling byte, so a repair has
    // both an odd tail to cut and header sizes of zero to correct.
    return add_record(record, wav_header({.rate = 16000}) + std::string(data_bytes, '\x03'));
  }

  void fill_slot(Slot slot, const CaptureManifest& record, WriterHandle writer) {
    switch (slot) {
      case Slot::empty:
        // The caller starts a writer for every case, so the empty slot still has to dispose of the
        // one it was passed.
        drop_audio_writer_handle(std::move(writer));
        return;
      case Slot::this_writer:
        activate(record, std::move(writer));
        return;
      case Slot::other_id: {
        CaptureManifest other = record;
        other.id = new_id();
        activate(other, std::move(writer));
        return;
      }
      case Slot::other_owner: {
        CaptureManifest other = record;
        // The id stays the same here, so only the owner can make the store turn this writer down.
        other.owner = owner_b();
        activate(other, std::move(writer));
        return;
      }
    }
  }

  // Reads the file afresh on each call, so after a request it shows the audio as settling left it,
  // and a digest of it covers any repair.
  std::string audio_of(const CaptureManifest& record) { return read_file(captures() / record.id / "audio.wav"); }
};

TEST_F(StopOrPauseTest, OutcomesFollowTheTable) {
  struct Case {
    std::string_view state;
    CaptureAction mode;
    Slot slot;
    std::string_view outcome;  // a state word, or an error code
  };
  using enum CaptureAction;
  // A "recording" record without its own writer in the slot is refused for both modes, while
  // "starting", "paused" and "interrupted" can be stopped with an empty slot, from the file alone.
  const std::vector<Case> cases{
      {"recording", pause, Slot::this_writer, "paused"},
      {"recording", stop, Slot::this_writer, "saved_local"},
      {"recording", pause, Slot::empty, "capture_state_changed"},
      {"recording", stop, Slot::empty, "capture_state_changed"},
      {"recording", stop, Slot::other_id, "capture_state_changed"},
      {"recording", pause, Slot::other_owner, "capture_state_changed"},
      {"paused", pause, Slot::empty, "capture_state_changed"},
      {"paused", stop, Slot::empty, "saved_local"},
      {"starting", pause, Slot::empty, "capture_state_changed"},
      {"starting", stop, Slot::empty, "saved_local"},
      {"interrupted", pause, Slot::empty, "capture_state_changed"},
      {"interrupted", stop, Slot::empty, "saved_local"},
      {"saved_local", stop, Slot::empty, "capture_state_changed"},
      {"failed_local", stop, Slot::empty, "capture_state_changed"},
      {"ready", pause, Slot::empty, "capture_state_changed"},
      {"uploading", stop, Slot::empty, "capture_state_changed"},
      {"archived", stop, Slot::empty, "capture_state_changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + (c.mode == pause ? " pause" : " stop") + " slot " +
                 std::to_string(static_cast<int>(c.slot)));
    // An "interrupted" record starts with an error sentence, so the later check for no error
    // proves that a successful stop clears it.
    const CaptureManifest record = with_audio(
        c.state, 3201, c.state == "interrupted" ? stop_reason_message(stop_reason::device_lost) : std::string_view());
    // 1600 frames at 16 kHz are 100 ms, the same length as the 3200 whole bytes in the file. The
    // writer stores its counts before it first looks at the stop flag, so even an immediate pause
    // finds them.
    fill_slot(c.slot, record, testing::start_running_writer(1600));
    // Taken after the slot is filled and just before the request, so a difference afterwards can
    // only come from the request.
    const std::string manifest_before = on_disk(record.id);

    auto settled = stop_or_pause_capture(*store, owner_a(), record.id, c.mode);
    // Separates the two kinds of outcome: the error codes in this table begin with "capture_" and
    // none of its state words do.
    if (c.outcome.starts_with("capture_")) {
      ASSERT_FALSE(settled);
      EXPECT_EQ(settled.error().code, c.outcome);
      EXPECT_EQ(on_disk(record.id), manifest_before);
      EXPECT_EQ(stored(record.id), record);
      // A refusal must also leave a writer that belongs to another id or owner in its slot.
      EXPECT_EQ(slot_empty(), c.slot == Slot::empty);
    } else {
      ASSERT_TRUE(settled) << settled.error().code;
      EXPECT_EQ(settled->state, c.outcome);
      EXPECT_EQ(stored(record.id), *settled);
      // The answer, the map and the manifest must be the same record, or a restart would bring
      // back a different state from the one reported.
      EXPECT_EQ(on_disk(record.id), encode_capture_manifest(*settled));
      EXPECT_TRUE(slot_empty());
      if (c.outcome == "saved_local") {
        EXPECT_EQ(settled->error, std::nullopt);
        EXPECT_EQ(settled->mediaSha256, sha256_hex(audio_of(record)));
        // The dangling odd byte is cut and the sizes agree with the file.
        EXPECT_EQ(audio_of(record).size(), 44U + 3200U);
        EXPECT_EQ(settled->durationMs, 100U);
      } else {
        // A clean pause takes the writer's counts and leaves the audio alone.
        EXPECT_EQ(settled->mediaSha256, std::nullopt);
        EXPECT_EQ(settled->durationMs, 100U);
        EXPECT_EQ(audio_of(record).size(), 44U + 3201U);
      }
    }
    // Each case gets a new store with an empty map and slot. TearDown comes first because it joins
    // a writer still in the old store's slot, which SetUp would replace. The folder is shared, but
    // new ids keep the records apart.
    TearDown();
    SetUp();
  }
}

TEST_F(StopOrPauseTest, APauseAfterTheWritersOwnStopReasonIsInterruptedWithItsSentence) {
  const CaptureManifest record = with_audio("recording", 640);
  // This writer returns at once without waiting for the stop flag, and its snapshot carries a stop
  // reason. That reason is what turns the pause from "paused" into "interrupted".
  activate(record, testing::start_test_writer([](WriterStatus& status, const std::atomic<bool>&) {
             status.frames.store(320);
             status.set_stop_reason(stop_reason::device_lost);
             return Result<WriterSnapshot>(status.snapshot());
           }));
  auto paused = stop_or_pause_capture(*store, owner_a(), record.id, CaptureAction::pause);
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->state, "interrupted");
  EXPECT_EQ(paused->error, std::string(stop_reason_message(stop_reason::device_lost)));
  EXPECT_EQ(paused->mediaSha256, sha256_hex(audio_of(record)));
}

TEST_F(StopOrPauseTest, AWriterThatCannotBeStoppedCleanlyLeavesItsSentence) {
  for (const CaptureAction mode : {CaptureAction::pause, CaptureAction::stop}) {
    const CaptureManifest record = with_audio("recording", 640);
    // Obeys the stop flag but answers with an error, so there is no snapshot to take counts from.
    // The length must come from the file: 640 bytes are 320 samples, or 20 ms at 16 kHz.
    activate(record, testing::start_test_writer([](WriterStatus&, const std::atomic<bool>& stop) {
               while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
               return Result<WriterSnapshot>(fail(microphone_unavailable));
             }));
    auto settled = stop_or_pause_capture(*store, owner_a(), record.id, mode);
    ASSERT_TRUE(settled);
    if (mode == CaptureAction::pause) {
      EXPECT_EQ(settled->state, "interrupted");
      EXPECT_EQ(settled->error, std::string(kWriterStopFailedMessage));
    } else {
      // The writer's failure does not spoil a stop: the audio on disk can still be repaired and
      // digested, so it is saved without a sentence.
      EXPECT_EQ(settled->state, "saved_local");
      EXPECT_EQ(settled->error, std::nullopt);
    }
    EXPECT_EQ(settled->durationMs, 20U);  // from the repaired file
    EXPECT_EQ(settled->mediaSha256, sha256_hex(audio_of(record)));
  }
}

TEST_F(StopOrPauseTest, AStopWhoseAudioCannotBeDigestedStaysOpenToAnotherStop) {
  const CaptureManifest record = with_audio("paused", 640);
  // The store's seam shares this flag, so it can be switched after the store is built and switched
  // back for the retry.
  digest_fails->store(true);
  auto first = stop_or_pause_capture(*store, owner_a(), record.id, CaptureAction::stop);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, "capture_storage_unavailable");
  const CaptureManifest kept = stored(record.id);
  // "interrupted" is a state that accepts a stop, which is what makes the retry below possible.
  // "saved_local" without a digest would refuse it.
  EXPECT_EQ(kept.state, "interrupted");
  EXPECT_EQ(kept.error, std::string(errors::capture_storage_unavailable.message));
  EXPECT_EQ(kept.mediaSha256, std::nullopt);
  EXPECT_EQ(on_disk(record.id), encode_capture_manifest(kept));

  digest_fails->store(false);
  auto retried = stop_or_pause_capture(*store, owner_a(), record.id, CaptureAction::stop);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->state, "saved_local");
  EXPECT_EQ(retried->mediaSha256, sha256_hex(audio_of(record)));
}

TEST_F(StopOrPauseTest, AStopWithoutUsableAudioIsFailedLocal) {
  CaptureManifest record = new_record(new_id());  // "starting", audio.wav never written
  (void)add_record(record);
  auto settled = stop_or_pause_capture(*store, owner_a(), record.id, CaptureAction::stop);
  // Missing audio is a settled outcome and not an error of the request: the call succeeds, and the
  // failure is told by the record's state and sentence.
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->state, "failed_local");
  EXPECT_EQ(settled->error, std::string(kUnrecoverableAudioMessage));
}

TEST_F(StopOrPauseTest, AFailedSaveLeavesTheRecordInterruptedWithTheFailure) {
  const CaptureManifest record = with_audio("paused", 640);
  manifest_writes.set({.fail_before_rename = [] { return true; }, .fail_directory_sync = {}});
  auto settled = stop_or_pause_capture(*store, owner_a(), record.id, CaptureAction::stop);
  ASSERT_FALSE(settled);
  EXPECT_EQ(settled.error().code, "local_storage_unavailable");
  // Checked in the map only, since the manifest writes are made to fail for as long as this seam
  // is set.
  EXPECT_EQ(stored(record.id).state, "interrupted");
  EXPECT_EQ(stored(record.id).error, settled.error().message);
}

TEST_F(StopOrPauseTest, AnotherOwnersRecordIsNotFound) {
  // A "paused" record would accept a stop from its owner, so the refusal comes from the owner
  // alone, and its code does not reveal that the record exists.
  const CaptureManifest record = with_audio("paused");
  auto settled = stop_or_pause_capture(*store, owner_b(), record.id, CaptureAction::stop);
  ASSERT_FALSE(settled);
  EXPECT_EQ(settled.error().code, "capture_not_found");
}

TEST_F(StopOrPauseTest, TheLockedFormSettlesAWriterThatEndedByItselfFirst) {
  const CaptureManifest record = with_audio("recording", 640);
  activate(record, testing::start_test_writer([](WriterStatus& status, const std::atomic<bool>&) {
             status.frames.store(320);
             status.set_stop_reason(stop_reason::device_lost);
             return Result<WriterSnapshot>(status.snapshot());
           }));
  // Waits until the thread has really ended, or the pause could meet a writer that still counts as
  // running. The slot's lock is taken and released on each poll, so it is free again before the
  // store needs it.
  ASSERT_TRUE(testing::wait_until([&] {
    auto slot = testing::slot_of(*store).lock();
    return (**slot)->writer.finished();
  }));
  // Reconciled to "interrupted" first: a pause is refused, a stop saves.
  auto paused = stop_or_pause_capture_locked(*store, owner_a(), record.id, CaptureAction::pause);
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().code, "capture_state_changed");
  // The refused pause still changed the record: settling the ended writer came first and stays in
  // place, which lets the stop that follows succeed.
  EXPECT_EQ(stored(record.id).state, "interrupted");
  auto stopped = stop_or_pause_capture_locked(*store, owner_a(), record.id, CaptureAction::stop);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->state, "saved_local");
}

}  // namespace
}  // namespace lumivare::capture
