// manifest.json as start-up finds it in a recording's folder: the whole
// recovery (the strict reader, the record's checks, the settling of a
// recording the last run left open, which rewrites its manifest, and the
// asset check). What recovery keeps is a record of its folder that every
// later start reads again the same.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "base/crypto.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_recovery.hpp"
#include "fuzz_check.hpp"

using namespace lumivare;
using namespace lumivare::capture;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderName = "5d0c7a1e-3b2f-4c6d-9e8f-000000000001";

const fs::path& captures_folder() {
  static const fs::path path = [] {
    // Memory-backed where the system has it: recovery flushes what it
    // rewrites to disk.
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    static std::string folder = std::string(base) + "/lumivare-recovery-fuzz-XXXXXX";
    fuzz::check(::mkdtemp(folder.data()) != nullptr, "no folder for the input");
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    });
    return fs::canonical(folder);
  }();
  return path;
}

Result<CaptureRecords> recover(const fs::path& captures) {
  auto listing = CaptureListing::open(captures);
  fuzz::check(listing.has_value(), "the captures folder cannot be listed");
  return recover_captures(captures, *listing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxManifestBytes) return 0;
  const std::string_view bytes = fuzz::as_text(data, size);
  // The recording's folder is named by the record's id when it has the
  // form of one, as a folder the program made; otherwise by another id.
  std::string name(kFolderName);
  if (auto parsed = parse_capture_manifest(bytes); parsed && is_uuid_v4(parsed->id)) name = parsed->id;

  const fs::path& captures = captures_folder();
  std::error_code ignored;
  fs::remove_all(captures / name, ignored);
  fs::create_directory(captures / name);
  {
    std::ofstream out(captures / name / "manifest.json", std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  auto first = recover(captures);
  if (first && first->contains(name)) {
    const CaptureManifest& kept = first->at(name);
    fuzz::check(kept.id == name && kept.version == 1, "a record of another folder or version was kept");
    fuzz::check(kept.markers.size() <= kMaxCaptureMarkers, "a record with too many markers was kept");
    fuzz::check(!kept.asset || (upload_asset_is_valid(*kept.asset) && kept.asset->durationMs == kept.durationMs),
                "a record with an invalid asset was kept");
    // The next start finds the recording again, settled.
    auto second = recover(captures);
    fuzz::check(second.has_value() && second->contains(name), "a kept recording is gone at the next start");
    const CaptureManifest& again = second->at(name);
    fuzz::check(again.state == kept.state && again.error == kept.error && again.markers == kept.markers &&
                    again.upload == kept.upload && again.asset == kept.asset && again.compression == kept.compression,
                "the next start settles the recording differently");
  }
  fs::remove_all(captures / name, ignored);
  return 0;
}
