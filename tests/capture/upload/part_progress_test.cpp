// How the bytes a part attempt streams move the upload's progress figure:
// from the confirmed bytes on, for the latest attempt only.

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "capture/upload/multipart_upload.hpp"

namespace lumivare::capture {
namespace {

std::uint64_t sent(UploadProgress& progress) { return (**progress.counters.lock()).bytesSent; }

TEST(PartProgressTest, TheLatestAttemptMovesTheFigureFromTheConfirmedBytes) {
  auto progress = std::make_shared<UploadProgress>();
  (**progress->counters.lock()).changeCount = 4;
  report_part_progress(PartProgress{progress, 1000, 4}, 65'536);
  EXPECT_EQ(sent(*progress), 66'536U);
  report_part_progress(PartProgress{progress, 1000, 4}, 300'001);
  EXPECT_EQ(sent(*progress), 301'001U);
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  report_part_progress(PartProgress{progress, most - 1, 4}, 5);
  EXPECT_EQ(sent(*progress), most) << "saturates";
}

TEST(PartProgressTest, AnAttemptTakenOverNoLongerMovesTheFigure) {
  auto progress = std::make_shared<UploadProgress>();
  (**progress->counters.lock()).changeCount = 2;
  (**progress->counters.lock()).bytesSent = 77;
  report_part_progress(PartProgress{progress, 0, 1}, 200'000);
  EXPECT_EQ(sent(*progress), 77U);
  report_part_progress(PartProgress{}, 10);  // no entry, no figure
}

}  // namespace
}  // namespace lumivare::capture
