/*
 * Runs compress_capture_worker on a temporary store and checks what it leaves in the record, in
 * the recording's folder and in the store's busy flag. The seams replace the free-space figure and
 * hook in after encoding, which lets a test force a shortage, an overlapping worker, a competing
 * save or an exception at a known point. A refusal before the record is marked as encoding leaves
 * it as it was. A failure after the mark turns it to failed, unless an upload has claimed the
 * record meanwhile.
 */
#include "capture/commands/background/capture_optimization.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "../../audio/audio_fixture.hpp"
#include "../../store/store_fixture.hpp"
#include "capture/store/capture_manifest.hpp"

namespace lumivare::capture::testing {
namespace {

namespace fs = std::filesystem;

// Stored in compression.error for every failure case below, even where the returned error codes
// differ.
constexpr std::string_view kFailedSentence =
    "Audio optimization could not finish. Your original recording is safe. Retry, or choose to upload the original "
    "WAV.";

class OptimizationTest : public StoreFixture {
 protected:
  // A saved recording of one second at 16 kHz, as the writer leaves it.
  CaptureManifest add_saved(CaptureOwner owner = owner_a()) {
    wav_bytes = wav_file_bytes(16'000, speech_samples(16'000, 16'000));
    CaptureManifest record = record_for_wav(wav_bytes, 16'000, 16'000);
    record.owner = std::move(owner);
    return add_record(record, wav_bytes);
  }

  fs::path folder(const CaptureManifest& record) const { return captures() / record.id; }

  bool temporary_left(const CaptureManifest& record) const {
    for (const auto& entry : fs::directory_iterator(folder(record))) {
      // The trailing dot matters: it matches names that continue after "audio.opus." but not the
      // finished audio.opus.
      if (entry.path().filename().string().starts_with("audio.opus.")) return true;
    }
    return false;
  }

  // Free space that is exactly what the recording needs.
  static OptimizationSeams space(std::uint64_t bytes) {
    OptimizationSeams seams;
    // Reports whatever figure the test passes, for any path, so one helper serves the exact, the
    // one-short and the unlimited case.
    seams.available_bytes = [bytes](const fs::path&) -> Result<std::uint64_t> { return bytes; };
    return seams;
  }

  // Nine bytes per millisecond plus a fixed 32 MiB. For the one-second recording that is 1'000 * 9
  // + 33'554'432 = 33'563'432 bytes.
  static std::uint64_t needed(const CaptureManifest& record) { return record.durationMs * 9 + 33'554'432; }

  // The WAV of the latest add_saved(); each call overwrites it.
  std::string wav_bytes;
};

TEST_F(OptimizationTest, InstallsAVerifiedFileAsTheAssetAndLeavesTheWavAlone) {
  const auto record = add_saved();
  ASSERT_TRUE(compress_capture_worker(*store, owner_a(), record.id, space(needed(record))));
  const auto after = stored(record.id);
  EXPECT_EQ(after.compression.state, CompressionState::ready);
  EXPECT_FALSE(after.compression.error);
  ASSERT_TRUE(after.asset);
  const std::string opus = read_file(folder(record) / "audio.opus");
  EXPECT_EQ(after.asset->format, AssetFormat::ogg_opus);
  EXPECT_EQ(after.asset->sizeBytes, opus.size());
  // Size and digest are taken from the installed file itself, so the asset must describe the Opus
  // file and not the WAV.
  EXPECT_EQ(after.asset->sha256, sha256_hex(opus));
  EXPECT_EQ(after.asset->durationMs, record.durationMs);
  EXPECT_NE(on_disk(record.id).find("\"ready\""), std::string::npos);
  EXPECT_EQ(read_file(folder(record) / "audio.wav"), wav_bytes);
  EXPECT_FALSE(temporary_left(record));
  EXPECT_FALSE(store->compression_busy());
}

TEST_F(OptimizationTest, ReplacesAnEarlierRegularAudioOpus) {
  const auto record = add_saved();
  write_file(folder(record) / "audio.opus", "old");
  ASSERT_TRUE(compress_capture_worker(*store, owner_a(), record.id, space(needed(record))));
  // Every Ogg page begins with "OggS", so these four bytes show that the old content is gone.
  EXPECT_EQ(read_file(folder(record) / "audio.opus").substr(0, 4), "OggS");
}

TEST_F(OptimizationTest, RefusesWhileAnotherWorkerRunsAndLeavesTheFlagToIt) {
  const auto record = add_saved();
  // The flag is set by hand with no worker behind it, so only the refused call could clear it. If
  // it did, a worker that is really running would lose its claim and a third could start beside
  // it.
  CaptureStoreTestAccess::compression_busy(*store).store(true);
  auto refused = compress_capture_worker(*store, owner_a(), record.id, space(needed(record)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "compression_busy");
  EXPECT_TRUE(store->compression_busy());
  EXPECT_EQ(stored(record.id), record);
}

TEST_F(OptimizationTest, SecondOfTwoConcurrentWorkersIsBusyAndItsRecordStaysPending) {
  const auto first = add_saved();
  const auto second = add_saved();
  std::promise<void> encoded;
  std::promise<void> second_done;
  // Unlimited space rules out a shortage as the reason for any refusal here.
  OptimizationSeams seams = space(UINT64_MAX);
  // Two promises fix the order: the first worker reports that it has encoded, then stays inside
  // the seam, still holding the busy flag, until the second call has returned.
  seams.after_encode = [&] {
    encoded.set_value();
    second_done.get_future().wait();
  };
  // Needs its own thread: a deferred task would not start before get(), and the wait for encoded
  // below would never end.
  auto running =
      std::async(std::launch::async, [&] { return compress_capture_worker(*store, owner_a(), first.id, seams); });
  encoded.get_future().wait();
  auto refused = compress_capture_worker(*store, owner_a(), second.id, space(UINT64_MAX));
  // Released before the first ASSERT. A failing ASSERT returns from the test, and the destructor
  // of running would then wait for a worker that is still blocked on second_done.
  second_done.set_value();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "compression_busy");
  EXPECT_TRUE(running.get());
  EXPECT_EQ(stored(second.id).compression.state, CompressionState::pending);
  EXPECT_EQ(stored(first.id).compression.state, CompressionState::ready);
}

TEST_F(OptimizationTest, ChangesNothingForARecordThatIsNotEligible) {
  struct Case {
    const char* name;
    std::function<void(CaptureManifest&)> change;
  };
  // Each case spoils one condition of an otherwise eligible record, so a refusal can be traced to
  // that condition.
  const std::vector<Case> cases{
      {"encoding", [](CaptureManifest& r) { r.compression.state = CompressionState::encoding; }},
      {"ready", [](CaptureManifest& r) { r.compression.state = CompressionState::ready; }},
      {"failed", [](CaptureManifest& r) { r.compression.state = CompressionState::failed; }},
      {"interrupted", [](CaptureManifest& r) { r.state = "interrupted"; }},
      {"upload", [](CaptureManifest& r) { r.upload = CaptureUpload{}; }},
      {"admission attempted", [](CaptureManifest& r) { r.admissionAttempted = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = add_saved();
    c.change(record);
    // Stores the changed record again under its own id; until then the change exists only in the
    // local copy.
    record = add_record(record, wav_bytes);
    auto result = compress_capture_worker(*store, owner_a(), record.id, space(UINT64_MAX));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "capture_state_changed");
    // Compares the whole record, so a refused run may not leave even an encoding mark behind.
    EXPECT_EQ(stored(record.id), record);
    EXPECT_FALSE(store->compression_busy());
  }
  // Another owner's eligible recording is answered as not found rather than as a changed state.
  const auto other = add_saved(owner_b());
  auto result = compress_capture_worker(*store, owner_a(), other.id, space(UINT64_MAX));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "capture_not_found");
}

TEST_F(OptimizationTest, RefusesALinkInPlaceOfAudioWavAndStaysPending) {
  const auto record = add_saved();
  // The link leads to the very same bytes, so size and digest would still match and only the link
  // itself can cause the refusal. It comes before the mark, hence pending and not failed.
  fs::rename(folder(record) / "audio.wav", captures() / "elsewhere.wav");
  fs::create_symlink(captures() / "elsewhere.wav", folder(record) / "audio.wav");
  auto result = compress_capture_worker(*store, owner_a(), record.id, space(UINT64_MAX));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "capture_storage_unavailable");
  EXPECT_EQ(stored(record.id).compression.state, CompressionState::pending);
}

TEST_F(OptimizationTest, FailuresAfterTheMarkLeaveTheRecordFailedAndNoTemporaryFile) {
  struct Case {
    const char* name;
    std::function<OptimizationSeams(const CaptureManifest&)> seams;
    // Optional step that may alter the record, the folder or both before the run; an empty
    // function skips it.
    std::function<void(CaptureManifest&, const fs::path&)> prepare;
    std::string_view code;
  };
  const std::vector<Case> cases{
      {"one byte less free space than needed",
       [](const CaptureManifest& r) { return space(needed(r) - 1); },
       {},
       "compression_failed"},
      {"free space unknown",
       [](const CaptureManifest&) {
         OptimizationSeams seams;
         seams.available_bytes = [](const fs::path&) -> Result<std::uint64_t> {
           return fail(errors::capture_storage_unavailable);
         };
         return seams;
       },
       {},
       "capture_storage_unavailable"},
      {"WAV other than recorded", [](const CaptureManifest&) { return space(UINT64_MAX); },
       [](CaptureManifest& r, const fs::path&) { r.mediaSha256 = std::string(64, 'a'); }, "compression_failed"},
      {"audio.opus is a link", [](const CaptureManifest&) { return space(UINT64_MAX); },
       [](CaptureManifest&, const fs::path& dir) {
         // The link has a real target, so it is refused for being a link and not for dangling.
         write_file(dir.parent_path() / "elsewhere.opus", "kept");
         fs::create_symlink(dir.parent_path() / "elsewhere.opus", dir / "audio.opus");
       },
       "capture_storage_unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = add_saved();
    if (c.prepare) {
      c.prepare(record, folder(record));
      // The digest case changes only the local copy, so the record has to be stored again for the
      // worker to see it.
      record = add_record(record, wav_bytes);
    }
    auto result = compress_capture_worker(*store, owner_a(), record.id, c.seams(record));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    const auto after = stored(record.id);
    EXPECT_EQ(after.compression.state, CompressionState::failed);
    EXPECT_EQ(after.compression.error, std::string(kFailedSentence));
    EXPECT_FALSE(after.asset);
    EXPECT_NE(on_disk(record.id).find("\"failed\""), std::string::npos);
    EXPECT_FALSE(temporary_left(record));
    EXPECT_EQ(read_file(folder(record) / "audio.wav"), wav_bytes);
    EXPECT_FALSE(store->compression_busy());
  }
}

TEST_F(OptimizationTest, EqualFreeSpaceIsEnough) {
  const auto record = add_saved();
  // The comparison is inclusive: exactly the needed amount passes, one byte less fails.
  EXPECT_TRUE(compress_capture_worker(*store, owner_a(), record.id, space(needed(record))));
}

TEST_F(OptimizationTest, DiscardsTheResultWhenAnUploadBeganWhileEncoding) {
  const auto record = add_saved();
  OptimizationSeams seams = space(UINT64_MAX);
  seams.after_encode = [&] {
    // Loads the record afresh because the worker has marked it as encoding by now. Saving the copy
    // from the start of the test would put pending back and hide what the worker does with its own
    // mark.
    auto current = stored(record.id);
    current.admissionAttempted = true;
    ASSERT_TRUE(save_capture(*store, current));
  };
  auto result = compress_capture_worker(*store, owner_a(), record.id, seams);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "capture_state_changed");
  const auto after = stored(record.id);
  // Not marked failed: the record now belongs to its upload.
  EXPECT_EQ(after.compression.state, CompressionState::encoding);
  EXPECT_FALSE(after.asset);
  // Encoding had already finished, so this shows that the record is checked again before the
  // result is installed.
  EXPECT_FALSE(fs::exists(folder(record) / "audio.opus"));
  EXPECT_FALSE(temporary_left(record));
}

TEST_F(OptimizationTest, ClearsTheBusyFlagWhenTheRunThrows) {
  const auto record = add_saved();
  OptimizationSeams seams = space(UINT64_MAX);
  // Thrown while the worker holds the busy flag, and expected to reach the caller unchanged.
  seams.after_encode = [] { throw std::runtime_error("seam"); };
  EXPECT_THROW((void)compress_capture_worker(*store, owner_a(), record.id, seams), std::runtime_error);
  // A flag left set would make later runs on this store fail with compression_busy.
  EXPECT_FALSE(store->compression_busy());
}

TEST(FreeSpaceTest, ReportsTheSpaceOfAnExistingFolderAndFailsForAMissingOne) {
  TempDir temp;
  auto available = available_bytes_or_error(temp.path());
  ASSERT_TRUE(available);
  EXPECT_GT(*available, 0U);
  // The parent exists and only the last folder is missing; the failure must arrive as an error
  // result, not as an exception.
  auto missing = available_bytes_or_error(temp.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "capture_storage_unavailable");
}

}  // namespace
}  // namespace lumivare::capture::testing
