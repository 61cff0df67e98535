// manifest.json through its strict reader, as start-up recovery reads it.
// What the reader accepts, the writer writes, and that text reads back to
// the same record and is written again byte for byte (a progressPct that
// is not finite is written as null, so it comes back absent).

#include <cmath>

#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_recovery.hpp"
#include "fuzz_check.hpp"

using namespace lumivare;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > capture::kMaxManifestBytes) return 0;
  auto parsed = capture::parse_capture_manifest(fuzz::as_text(data, size));
  if (!parsed) return 0;
  if (parsed->upload && parsed->upload->processing && parsed->upload->processing->progressPct &&
      !std::isfinite(*parsed->upload->processing->progressPct)) {
    parsed->upload->processing->progressPct.reset();
  }
  const std::string written = capture::encode_capture_manifest(*parsed);
  auto again = capture::parse_capture_manifest(written);
  fuzz::check(again.has_value(), "the reader refuses what the writer wrote");
  fuzz::check(*again == *parsed, "the record read back differs");
  fuzz::check(capture::encode_capture_manifest(*again) == written, "the record is written differently again");
  return 0;
}
