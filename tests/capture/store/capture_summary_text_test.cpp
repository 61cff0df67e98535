/*
 * Checks that a summary put together from text encoded beforehand equals, byte for byte, what
 * serialising the full JSON object would give. The expected side adds the changing members to the
 * object and lets nlohmann::json sort the keys; the other side splices their text into the encoded
 * record. Order and escaping thus count as much as values.
 */
#include "capture/store/capture_summary_text.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "base/json_writer.hpp"
#include "capture/store/capture_json.hpp"
#include "store_test_support.hpp"

namespace lumivare::capture {
namespace {

using json = nlohmann::json;
using testing::new_id;
using testing::saved_record;
using testing::upload_plan;

TEST(SummaryText, PutsTheMembersOfEachCallWhereAJsonObjectWouldSortThem) {
  CaptureManifest plain = saved_record();
  CaptureManifest busy = saved_record();
  // The quotes and the line break need escaping, so a splice that disturbed the encoded text would
  // show.
  busy.title = "Quoted \"title\"\n";
  busy.liveRequested = true;
  busy.upload = upload_plan(16000, 3, {1, 2});
  busy.upload->processing = CaptureProcessing{"transcribing", 42.5, "2026-01-01T00:00:00.000Z"};
  busy.markers.push_back(CaptureMarker{new_id(), 200, std::nullopt, "2026-01-01T00:00:00.000Z", true});
  const json transfer = {{"bytesSent", 12}, {"stage", "sending"}};
  const json live = {{"gap", false}, {"partial", "he"}, {"state", "streaming"}};
  for (const CaptureManifest* record : {&plain, &busy}) {
    for (const float level : {0.0F, 0.1F}) {
      // The cast gives both list elements one pointer type, without which the list's type could
      // not be deduced.
      for (const json* sent : {&transfer, static_cast<const json*>(nullptr)}) {
        for (const bool with_live : {false, true}) {
          json expected = capture_to_json(*record, level);
          // Without a transfer the member stays, as null, whereas liveTranscript below is left out
          // altogether.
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

}  // namespace
}  // namespace lumivare::capture
