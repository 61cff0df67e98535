#include "capture/store/capture_progress.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "store_test_support.hpp"

namespace lumivare::capture {
namespace {

using testing::saved_record;
using testing::upload_plan;

TEST(UploadBytes, SentBytesCountEachPlannedPartOnce) {
  CaptureManifest record = saved_record();
  record.sizeBytes = 25'000'000;
  record.asset.reset();
  struct Case {
    std::vector<std::uint32_t> parts;
    std::uint64_t sent;
  };
  const std::vector<Case> cases = {
      {{}, 0},     {{1}, 10'000'000},       {{1, 3, 3}, 15'000'000},    {{3}, 5'000'000},
      {{4, 0}, 0}, {{1, 2, 3}, 25'000'000}, {{2, 1, 2, 1}, 20'000'000},
  };
  for (const Case& c : cases) {
    record.upload = upload_plan(10'000'000, 3, c.parts);
    // With the digest set, the WAV asset (the record's size) is what is sent.
    EXPECT_EQ(capture_upload_sent_bytes(record), c.sent);
  }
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
  record.upload = upload_plan(std::numeric_limits<std::uint64_t>::max(), 4294967295U, {1, 2, 4294967295U});
  EXPECT_EQ(capture_upload_sent_bytes(record), 100U);
  record.upload = upload_plan(0, 3, {1, 2, 3});
  EXPECT_EQ(capture_upload_sent_bytes(record), 0U);
}

}  // namespace
}  // namespace lumivare::capture
