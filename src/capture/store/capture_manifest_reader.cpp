#include <utility>

#include "base/json_record.hpp"
#include "base/strict_json.hpp"
#include "capture/store/capture_field_codecs.hpp"
#include "capture/store/capture_manifest.hpp"

namespace lumivare::capture {

std::expected<CaptureManifest, ManifestRefusal> parse_capture_manifest(std::string_view bytes) {
  // Unknown members may repeat and are skipped; repeated members of the
  // record are marked by the parser and refused by the record reader.
  auto parsed = parse_strict_json(bytes, StrictJsonLimits{.duplicates = DuplicateMembers::mark});
  if (!parsed) return std::unexpected(ManifestRefusal{std::move(parsed.error().description)});
  auto top = read_record(*parsed);
  if (!top) return std::unexpected(ManifestRefusal{std::move(top.error())});
  CaptureManifest manifest;
  if (auto read = read_fields(*top, manifest); !read) return std::unexpected(ManifestRefusal{std::move(read.error())});
  return manifest;
}

}  // namespace lumivare::capture
