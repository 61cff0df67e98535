/*
 * Checks how stored captures become what a listing shows: the JSON object for one record, the
 * count of bytes already sent, and one owner's ordered list. The plain tests build records in
 * memory, while the SummariesTest ones put records, in-flight uploads and a running writer into a
 * store and read them back through the listing calls. The listing comes both as JSON values and as
 * prepared text, and the last tests hold the two equal. Records, slot, upload map and each
 * upload's counters have locks of their own, which some tests poison or hold on purpose.
 */
#include "capture/store/capture_progress.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json_writer.hpp"
#include "capture/store/capture_store.hpp"
#include "store_fixture.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;
using testing::new_id;
using testing::new_record;
using testing::owner_a;
using testing::owner_b;
using testing::StoreFixture;

constexpr std::string_view kCaptureId = "6f1c2a3e-8b4d-4c5e-9f60-7a8b9c0d1e2f";

// The numbers agree with each other: 1000 ms at 16000 Hz is 16000 samples of two bytes, and the
// 44-byte WAV header makes 32000 + 44 = 32044. The digest is set too, and the tests of admitted
// records depend on that.
CaptureManifest saved_record() {
  CaptureManifest record = new_record(std::string(kCaptureId));
  record.state = "saved_local";
  record.durationMs = 1000;
  record.sizeBytes = 32044;
  record.sampleRate = 16000;
  record.mediaSha256 = std::string(64, 'a');
  return record;
}

// Part numbers go in exactly as given, so a caller can pass duplicates, zero or numbers above
// count to see how the byte count treats them.
CaptureUpload upload_plan(std::uint64_t part_size, std::uint32_t count, const std::vector<std::uint32_t>& parts) {
  CaptureUpload upload;
  upload.recordingId = "rec-1";
  upload.jobId = "job-1";
  upload.uploadId = "up-1";
  upload.uploadUrl = "/parts";
  upload.partSizeBytes = part_size;
  upload.partCount = count;
  for (const std::uint32_t number : parts) upload.parts.push_back({number, "e"});
  return upload;
}

TEST(CaptureToJson, APlainRecordShowsNoUploadDetails) {
  // Compares the whole text, so a member added, dropped or renamed fails here. Values the record
  // lacks appear as null instead of being left out.
  EXPECT_EQ(capture_to_json(saved_record(), 0.0F).dump(),
            R"({"asset":null,"compression":{"error":null,"optimizedBytes":null,"originalBytes":32044,)"
            R"("state":"pending"},"createdAt":"2026-01-02T03:04:05.678Z","detailsLocked":false,)"
            R"("deviceName":"Microphone","durationMs":1000,"error":null,)"
            R"("id":"6f1c2a3e-8b4d-4c5e-9f60-7a8b9c0d1e2f","level":0.0,"liveRequested":false,"markers":[],)"
            R"("processing":null,"projectId":null,"recordingId":null,"sizeBytes":32044,"state":"saved_local",)"
            R"("title":"Weekly sync","updatedAt":"2026-01-02T03:04:05.678Z","uploadedBytes":0})");
}

TEST(CaptureToJson, MarkersAndProcessingKeepTheirMembersSorted) {
  CaptureManifest record = saved_record();
  record.markers.push_back({"m-1", 500, std::nullopt, "2026-01-02T03:05:00.000Z", true});
  record.upload = upload_plan(10, 1, {});
  // NaN has no form in JSON, so the progress is expected as null while the stage and the time of
  // the check stay readable.
  record.upload->processing = CaptureProcessing{"transcribing", std::nan(""), "2026-01-02T04:00:00.000Z"};
  const json out = capture_to_json(record, 0.0F);
  EXPECT_EQ(out["markers"].dump(),
            R"([{"atMs":500,"createdAt":"2026-01-02T03:05:00.000Z","id":"m-1","label":null,"synced":true}])");
  EXPECT_EQ(out["processing"].dump(),
            R"({"checkedAt":"2026-01-02T04:00:00.000Z","progressPct":null,"stage":"transcribing"})");
  EXPECT_EQ(out["recordingId"], "rec-1");
  // The upload alone locks the details here, since admissionAttempted was not set. The same record
  // without an upload gives false in the test above.
  EXPECT_EQ(out["detailsLocked"], true);
}

TEST(CaptureToJson, AnOptimizedRecordShowsBothSizes) {
  CaptureManifest record = saved_record();
  record.asset =
      CaptureAsset{AssetFormat::ogg_opus, "audio.opus", "audio/ogg", 4000, std::string(64, 'b'), 48000, 1, 1000};
  record.compression.state = CompressionState::ready;
  const json out = capture_to_json(record, 0.0F);
  // Once there is an asset, the top-level size is the asset's 4000 bytes. The WAV's 32044 bytes
  // remain visible as originalBytes.
  EXPECT_EQ(out["sizeBytes"], 4000);
  EXPECT_EQ(out["compression"]["optimizedBytes"], 4000);
  EXPECT_EQ(out["compression"]["originalBytes"], 32044);
  EXPECT_EQ(out["compression"]["state"], "ready");
  EXPECT_EQ(out["asset"].dump(), R"({"channels":1,"contentType":"audio/ogg","durationMs":1000,"fileName":"audio.opus",)"
                                 R"("format":"ogg-opus","sampleRate":48000,"sha256":")" +
                                     std::string(64, 'b') + R"(","sizeBytes":4000})");
}

TEST(CaptureToJson, AnAdmittedRecordUsesTheWavOnlyWhenItsDigestIsKnown) {
  CaptureManifest record = saved_record();
  // No asset is stored in this record. After admission the WAV is described from the record's own
  // size, rate and digest, and optimizedBytes stays null because nothing smaller was made.
  record.admissionAttempted = true;
  const json with_digest = capture_to_json(record, 0.0F);
  EXPECT_EQ(with_digest["asset"]["format"], "wav");
  EXPECT_EQ(with_digest["asset"]["fileName"], "audio.wav");
  EXPECT_EQ(with_digest["asset"]["sizeBytes"], 32044);
  EXPECT_EQ(with_digest["compression"]["optimizedBytes"], nullptr);
  EXPECT_EQ(with_digest["detailsLocked"], true);

  // An asset must carry a digest, so without one the WAV cannot stand in. The JSON shows null and
  // effective_capture_asset is empty, even though admission was attempted.
  record.mediaSha256.reset();
  EXPECT_EQ(capture_to_json(record, 0.0F)["asset"], nullptr);
  EXPECT_FALSE(effective_capture_asset(record));
}

TEST(CaptureToJson, TheLevelIsClampedAndWidenedFromFloat) {
  struct Case {
    float level;
    std::string_view text;
  };
  // Values above 1 become 1 and negative ones 0, but infinity gives 0 like NaN, not 1. 0.1F shows
  // the float's nearest value written as a double, hence the long digits; 0.5 is exact in both
  // types.
  const std::vector<Case> cases = {
      {1.7F, "1.0"},
      {-0.2F, "0.0"},
      {std::nanf(""), "0.0"},
      {std::numeric_limits<float>::infinity(), "0.0"},
      {0.1F, "0.10000000149011612"},
      {0.5F, "0.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(capture_to_json(saved_record(), c.level)["level"].dump(), c.text);
}

TEST(UploadBytes, SentBytesCountEachPlannedPartOnce) {
  CaptureManifest record = saved_record();
  record.sizeBytes = 25'000'000;
  record.asset.reset();
  struct Case {
    std::vector<std::uint32_t> parts;
    std::uint64_t sent;
  };
  // 25,000,000 bytes in parts of 10,000,000 make two full parts and a last one of 5,000,000. So
  // {1, 3, 3} gives 10,000,000 + 5,000,000 with the repeated 3 counted once, and {4, 0} gives 0
  // because both numbers lie outside 1 to 3.
  const std::vector<Case> cases = {
      {{}, 0},     {{1}, 10'000'000},       {{1, 3, 3}, 15'000'000},    {{3}, 5'000'000},
      {{4, 0}, 0}, {{1, 2, 3}, 25'000'000}, {{2, 1, 2, 1}, 20'000'000},
  };
  for (const Case& c : cases) {
    record.upload = upload_plan(10'000'000, 3, c.parts);
    // With the digest set, the WAV asset (the record's size) is what is sent.
    EXPECT_EQ(capture_upload_sent_bytes(record), c.sent);
  }
  // A completed upload counts as the full size even though its list names just part 1. With no
  // upload at all, the sent count is 0 while the total is still known.
  record.upload = upload_plan(10'000'000, 3, {1});
  record.upload->completed = true;
  EXPECT_EQ(capture_upload_sent_bytes(record), 25'000'000U);
  record.upload.reset();
  EXPECT_EQ(capture_upload_sent_bytes(record), 0U);
  EXPECT_EQ(capture_upload_total_bytes(record), 25'000'000U);
}

TEST(UploadBytes, AHugePartPlanNeitherOverflowsNorExceedsTheTotal) {
  CaptureManifest record = saved_record();
  record.sizeBytes = 100;
  // Multiplying this part size by a part number would wrap around 64 bits. Part 1 alone already
  // covers all 100 bytes, so the later parts may add nothing.
  record.upload = upload_plan(std::numeric_limits<std::uint64_t>::max(), 4294967295U, {1, 2, 4294967295U});
  EXPECT_EQ(capture_upload_sent_bytes(record), 100U);
  // A part size of zero must give zero bytes, even with every planned part listed.
  record.upload = upload_plan(0, 3, {1, 2, 3});
  EXPECT_EQ(capture_upload_sent_bytes(record), 0U);
}

class SummariesTest : public StoreFixture {
 protected:
  // The default id is made anew on each call, so records do not collide unless a test passes ids
  // itself. The size of 5000 is the cap the transfer test relies on.
  CaptureManifest add(std::string created_at, CaptureOwner owner = owner_a(), std::string id = new_id()) {
    CaptureManifest record = new_record(std::move(id), std::move(owner));
    record.state = "saved_local";
    record.createdAt = std::move(created_at);
    record.sampleRate = 16000;
    record.sizeBytes = 5000;
    return add_record(record);
  }

  std::vector<std::string> listed_ids(const CaptureOwner& owner) {
    std::vector<std::string> ids;
    auto summaries = list_capture_summaries(*store, owner);
    // EXPECT is used here because the ASSERT macros return without a value, which a function
    // returning a vector does not allow. The check below then skips a failed listing.
    EXPECT_TRUE(summaries);
    if (summaries) {
      for (const json& summary : *summaries) ids.push_back(summary["id"].get<std::string>());
    }
    return ids;
  }

  // The owner is passed apart from the record, so a test can attach another account's upload to
  // it. The counters are filled before the entry goes into the map, and a second call for the same
  // record replaces the entry.
  void set_upload(const CaptureManifest& record, CaptureOwner owner, UploadStage stage, std::uint64_t sent) {
    auto progress = std::make_shared<UploadProgress>();
    progress->stage.store(static_cast<std::uint8_t>(stage));
    (**progress->counters.lock()).bytesSent = sent;
    auto uploads = testing::in_flight_uploads_of(*store).lock();
    (**uploads)[record.id] = UploadProgressEntry{std::move(owner), std::move(progress)};
  }
};

TEST_F(SummariesTest, NewestFirstThenAscendingIdAndOnlyTheOwnersRecords) {
  const CaptureManifest old = add("2026-01-01T00:00:00.000Z");
  const CaptureManifest tie_b = add("2026-01-03T00:00:00.000Z", owner_a(), "bbbbbbbb-0000-4000-8000-000000000000");
  const CaptureManifest tie_a = add("2026-01-03T00:00:00.000Z", owner_a(), "aaaaaaaa-0000-4000-8000-000000000000");
  const CaptureManifest middle = add("2026-01-02T00:00:00.000Z");
  const CaptureManifest foreign = add("2026-01-05T00:00:00.000Z", owner_b());
  // tie_b was added before tie_a, so their order here comes from the ids and not from insertion.
  // The foreign record is the newest of all and still must not appear in this list.
  EXPECT_EQ(listed_ids(owner_a()), (std::vector<std::string>{tie_a.id, tie_b.id, middle.id, old.id}));
  EXPECT_EQ(listed_ids(owner_b()), (std::vector<std::string>{foreign.id}));
}

TEST_F(SummariesTest, TransferShowsTheOwnersRunningUploadCapped) {
  const CaptureManifest uploading = add("2026-01-03T00:00:00.000Z");
  const CaptureManifest foreign_upload = add("2026-01-02T00:00:00.000Z");
  const CaptureManifest idle = add("2026-01-01T00:00:00.000Z");
  // More bytes than the record holds: the 999,999 reported must be shown as 5000, the size of what
  // is sent.
  set_upload(uploading, owner_a(), UploadStage::sending, 999'999);
  set_upload(foreign_upload, owner_b(), UploadStage::confirming, 10);
  auto summaries = list_capture_summaries(*store, owner_a());
  ASSERT_TRUE(summaries);
  ASSERT_EQ(summaries->size(), 3U);
  EXPECT_EQ((*summaries)[0]["transfer"].dump(), R"({"bytesSent":5000,"stage":"sending"})");
  // The record belongs to owner_a but its running upload to owner_b, so the transfer is withheld.
  // It looks the same as the idle record, whose transfer is also null.
  EXPECT_EQ((*summaries)[1]["transfer"], nullptr);
  EXPECT_EQ((*summaries)[2]["transfer"], nullptr);
  // Unlike transfer, which is present as null, liveTranscript is missing altogether when there is
  // none.
  EXPECT_FALSE((*summaries)[2].contains("liveTranscript"));
}

// The poison marks stay set, so the steps run from the innermost lock outwards. Poisoned counters
// cost the byte count but not the stage, which is an atomic outside that lock; a poisoned map
// costs the whole transfer; poisoned records fail the listing itself.
TEST_F(SummariesTest, APoisonedUploadLockOnlyDropsOrZeroesTheTransfer) {
  const CaptureManifest record = add("2026-01-03T00:00:00.000Z");
  set_upload(record, owner_a(), UploadStage::preparing, 100);
  {
    // The braces release the map before the listing runs, because the listing takes the same lock.
    auto uploads = testing::in_flight_uploads_of(*store).lock();
    (**uploads)[record.id].progress->counters.mark_poisoned_for_testing();
  }
  auto zeroed = list_capture_summaries(*store, owner_a());
  ASSERT_TRUE(zeroed);
  EXPECT_EQ((*zeroed)[0]["transfer"].dump(), R"({"bytesSent":0,"stage":"preparing"})");

  testing::in_flight_uploads_of(*store).mark_poisoned_for_testing();
  auto dropped = list_capture_summaries(*store, owner_a());
  ASSERT_TRUE(dropped);
  EXPECT_EQ((*dropped)[0]["transfer"], nullptr);

  testing::records_of(*store).mark_poisoned_for_testing();
  EXPECT_EQ(list_capture_summaries(*store, owner_a()).error().code, "capture_storage_unavailable");
}

TEST_F(SummariesTest, TheActiveRecordingShowsTheWritersCountersWhileTheStoreKeepsItsOwn) {
  CaptureManifest record = new_record(new_id());
  record.state = "recording";
  record.sampleRate = 16000;
  add_record(record);
  activate(record, testing::start_running_writer(48000));
  // The writer works on its own, so the test polls until all 48000 frames are counted. The slot is
  // locked afresh for each poll and let go in between.
  ASSERT_TRUE(testing::wait_until([&] {
    auto slot = testing::slot_of(*store).lock();
    return (**slot)->writer.snapshot().frames == 48000;
  }));
  auto summaries = list_capture_summaries(*store, owner_a());
  ASSERT_TRUE(summaries);
  ASSERT_EQ(summaries->size(), 1U);
  // 48000 frames at 16000 Hz are 3000 ms, and 48000 * 2 + 44 is 96044 bytes. The stored record
  // still says 0 ms at the end, so listing must not write the live counters back.
  EXPECT_EQ((*summaries)[0]["durationMs"], 3000);
  EXPECT_EQ((*summaries)[0]["sizeBytes"], 96044);
  EXPECT_EQ((*summaries)[0]["level"], 0.25);
  EXPECT_EQ(stored(record.id).durationMs, 0U);
}

// The quit guard asks for the slot on the main thread and relies on it
// being held briefly; a listing that waits for another lock (here an
// upload's progress, held by the test) must not hold the slot meanwhile.
TEST_F(SummariesTest, AListingWaitingForAnotherLockLeavesTheSlotFree) {
  const CaptureManifest uploading = add("2026-01-03T00:00:00.000Z");
  CaptureManifest running = new_record(new_id());
  running.state = "recording";
  add_record(running);
  activate(running, testing::start_running_writer());
  set_upload(uploading, owner_a(), UploadStage::sending, 100);
  // Copies the shared pointer and lets go of the map at the end of the statement, so that the
  // listing thread can take the map and then stop at the counters.
  std::shared_ptr<UploadProgress> progress = (**testing::in_flight_uploads_of(*store).lock())[uploading.id].progress;

  // Kept in an optional so that the lock can be released by reset while the test goes on.
  std::optional<Guarded<UploadProgressCounters>::Guard> held(*progress->counters.lock());
  std::thread listing([&] { EXPECT_TRUE(list_capture_summary_texts(*store, owner_a())); });
  // The listing holds the map of uploads while it waits for the progress.
  const bool waiting = testing::wait_until([&] { return !testing::in_flight_uploads_of(*store).try_lock(); });
  const bool slot_free = testing::slot_of(*store).try_lock().has_value();
  // Must come before the join: the listing thread is waiting for this lock, and joining first
  // would hang both.
  held.reset();
  listing.join();
  // The results are asserted after the join, since an ASSERT that returned with the thread still
  // joinable would end the program.
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(slot_free);
}

TEST(SummaryText, PutsTheMembersOfEachCallWhereAJsonObjectWouldSortThem) {
  CaptureManifest plain = saved_record();
  CaptureManifest busy = saved_record();
  // The quotes and the newline need escaping, so the prepared text must escape titles just as the
  // JSON writer does.
  busy.title = "Quoted \"title\"\n";
  busy.liveRequested = true;
  busy.upload = upload_plan(16000, 3, {1, 2});
  busy.upload->processing = CaptureProcessing{"transcribing", 42.5, "2026-01-01T00:00:00.000Z"};
  busy.markers.push_back(CaptureMarker{new_id(), 200, std::nullopt, "2026-01-01T00:00:00.000Z", true});
  const json transfer = {{"bytesSent", 12}, {"stage", "sending"}};
  const json live = {{"gap", false}, {"partial", "he"}, {"state", "streaming"}};
  for (const CaptureManifest* record : {&plain, &busy}) {
    for (const float level : {0.0F, 0.1F}) {
      for (const json* sent : {&transfer, static_cast<const json*>(nullptr)}) {
        for (const bool with_live : {false, true}) {
          // The expected object sorts its own keys: liveTranscript falls between liveRequested and
          // markers, and transfer between title and updatedAt. The text must place the late
          // members at those same spots, in all 16 combinations.
          json expected = capture_to_json(*record, level);
          expected["transfer"] = sent ? *sent : json(nullptr);
          if (with_live) expected["liveTranscript"] = live;
          const SummaryText summary{std::make_shared<const EncodedSummary>(encode_summary(*record, level)),
                                    to_json_text(expected["transfer"])};
          std::string text;
          append_summary_text(text, summary, with_live ? std::optional<std::string>(to_json_text(live)) : std::nullopt);
          EXPECT_EQ(text, to_json_text(expected));
        }
      }
    }
  }
}

TEST_F(SummariesTest, TheTextListingIsTheJsonListingWrittenAndKeepsUnchangedTexts) {
  const CaptureManifest uploading = add("2026-01-03T00:00:00.000Z");
  const CaptureManifest idle = add("2026-01-01T00:00:00.000Z");
  CaptureManifest running = new_record(new_id());
  running.state = "recording";
  running.sampleRate = 16000;
  // The newest creation time puts the running recording at index 0, with the uploading one at 1
  // and the idle one at 2. The checks below use these positions.
  running.createdAt = "2026-01-04T00:00:00.000Z";
  for (const CaptureManifest& record : {uploading, idle, add_record(running)})
    ASSERT_TRUE(save_capture(*store, record));
  set_upload(uploading, owner_a(), UploadStage::sending, 100);
  activate(running, testing::start_running_writer(48000));
  ASSERT_TRUE(testing::wait_until([&] {
    auto slot = testing::slot_of(*store).lock();
    return (**slot)->writer.snapshot().frames == 48000;
  }));
  const auto texts_now = [&] {
    auto texts = list_capture_summary_texts(*store, owner_a());
    EXPECT_TRUE(texts);
    std::vector<std::string> out;
    for (const SummaryText& summary : *texts) {
      std::string text;
      append_summary_text(text, summary, std::nullopt);
      out.push_back(std::move(text));
    }
    return out;
  };
  // The running recording's updatedAt is the time of the listing.
  const auto without_time = [](const std::string& text) {
    json parsed = json::parse(text);
    parsed.erase("updatedAt");
    return to_json_text(parsed);
  };
  const auto json_now = [&] {
    std::vector<std::string> out;
    auto summaries = list_capture_summaries(*store, owner_a());
    EXPECT_TRUE(summaries);
    for (const json& summary : *summaries) out.push_back(to_json_text(summary));
    return out;
  };
  const auto expect_same = [&] {
    const std::vector<std::string> texts = texts_now();
    const std::vector<std::string> expected = json_now();
    ASSERT_EQ(texts.size(), 3U);
    ASSERT_EQ(expected.size(), 3U);
    EXPECT_EQ(without_time(texts[0]), without_time(expected[0]));
    EXPECT_EQ(texts[1], expected[1]);
    EXPECT_EQ(texts[2], expected[2]);
  };
  expect_same();
  auto first = list_capture_summary_texts(*store, owner_a());
  auto second = list_capture_summary_texts(*store, owner_a());
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->size(), 3U);
  // These compare pointers, not text. Both listings are still alive, so a freed address cannot be
  // reused and make two different texts look like one.
  EXPECT_NE((*first)[0].record, (*second)[0].record);  // the running recording, written again
  EXPECT_EQ((*first)[1].record, (*second)[1].record);  // unchanged: the same text
  EXPECT_EQ((*first)[2].record, (*second)[2].record);

  // Changes an upload and a title after texts have been kept, then compares again: a text kept
  // past its record's change would differ from the JSON listing.
  set_upload(uploading, owner_a(), UploadStage::confirming, 4000);
  CaptureManifest renamed = stored(idle.id);
  renamed.title = "Renamed";
  ASSERT_TRUE(save_capture(*store, renamed));
  expect_same();
}

}  // namespace
}  // namespace lumivare::capture
