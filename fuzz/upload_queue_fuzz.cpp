// upload-queue.json through its strict reader, as start-up reads it. A
// queue it accepts can be saved again (every later change of the queue
// saves the whole list), and the saved text reads back to the same text.

#include "documents/upload_job.hpp"
#include "fuzz_check.hpp"

using namespace lumivare;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto jobs = documents::parse_upload_queue(fuzz::as_text(data, size));
  if (!jobs) return 0;
  documents::repair_interrupted_jobs(*jobs);
  auto written = documents::encode_upload_queue(*jobs);
  fuzz::check(written.has_value(), "a queue that was read cannot be saved");
  auto again = documents::parse_upload_queue(*written);
  fuzz::check(again.has_value(), "the reader refuses what the writer wrote");
  auto rewritten = documents::encode_upload_queue(*again);
  fuzz::check(rewritten.has_value() && *rewritten == *written, "the queue read back differs");
  return 0;
}
