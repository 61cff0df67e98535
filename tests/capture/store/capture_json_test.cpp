/*
 * Checks the JSON that capture_to_json builds from a capture record and an input level. Each test
 * starts from saved_record, changes the few fields it is about and compares members or their
 * dumped text. Exact text can be compared because nlohmann::json keeps object members sorted by
 * name, unlike the manifest, which has its own order. The tests also fix when an asset is shown,
 * when the details count as locked and how a level that isn't a normal number is handled.
 */
#include "capture/store/capture_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "capture/store/capture_progress.hpp"
#include "store_test_support.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;
using testing::saved_record;
using testing::upload_plan;

TEST(CaptureToJson, APlainRecordShowsNoUploadDetails) {
  // The record does have a media digest, yet "asset" is null, because no admission was attempted.
  // Both sizes are those of the WAV file.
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
  // JSON has no NaN, so this progress must come out as null.
  record.upload->processing = CaptureProcessing{"transcribing", std::nan(""), "2026-01-02T04:00:00.000Z"};
  const json out = capture_to_json(record, 0.0F);
  EXPECT_EQ(out["markers"].dump(),
            R"([{"atMs":500,"createdAt":"2026-01-02T03:05:00.000Z","id":"m-1","label":null,"synced":true}])");
  EXPECT_EQ(out["processing"].dump(),
            R"({"checkedAt":"2026-01-02T04:00:00.000Z","progressPct":null,"stage":"transcribing"})");
  EXPECT_EQ(out["recordingId"], "rec-1");
  // The upload alone locks the details; admissionAttempted isn't set here.
  EXPECT_EQ(out["detailsLocked"], true);
}

TEST(CaptureToJson, AnOptimizedRecordShowsBothSizes) {
  CaptureManifest record = saved_record();
  record.asset =
      CaptureAsset{AssetFormat::ogg_opus, "audio.opus", "audio/ogg", 4000, std::string(64, 'b'), 48000, 1, 1000};
  record.compression.state = CompressionState::ready;
  const json out = capture_to_json(record, 0.0F);
  // With an optimized asset the top-level size is the asset's 4000 bytes, while originalBytes
  // keeps the 32044 of the WAV.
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
  record.admissionAttempted = true;
  const json with_digest = capture_to_json(record, 0.0F);
  EXPECT_EQ(with_digest["asset"]["format"], "wav");
  EXPECT_EQ(with_digest["asset"]["fileName"], "audio.wav");
  EXPECT_EQ(with_digest["asset"]["sizeBytes"], 32044);
  // The WAV stands in as the asset after admission, but it isn't an optimized copy, so this size
  // stays null.
  EXPECT_EQ(with_digest["compression"]["optimizedBytes"], nullptr);
  EXPECT_EQ(with_digest["detailsLocked"], true);

  // Without a digest the WAV can't be described as an asset. Admission was still attempted, so the
  // digest alone decides this.
  record.mediaSha256.reset();
  EXPECT_EQ(capture_to_json(record, 0.0F)["asset"], nullptr);
  EXPECT_FALSE(effective_capture_asset(record));
}

TEST(CaptureToJson, TheLevelIsClampedAndWidenedFromFloat) {
  struct Case {
    float level;
    std::string_view text;
  };
  // Finite levels are clamped to 0 to 1, but infinity gives 0.0 and not 1.0, so non-finite input
  // must be caught before the clamp. The text for 0.1F is the float's exact value widened to
  // double, not 0.1 rounded again.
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

}  // namespace
}  // namespace lumivare::capture
