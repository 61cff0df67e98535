#pragma once
// capture_remove's blocking body: deletes a settled recording's folder and
// record once nothing may still need its local copy. Each refusal names
// what to wait for. The folder is listed, checked and emptied through one
// descriptor, every entry checked before the first deletion, and
// manifest.json goes last: a removal cut short leaves the recording listed
// (with what is left of it), so recovery finds it and a retry removes the
// rest.

#include <functional>
#include <optional>
#include <string_view>

#include "base/command_error.hpp"
#include "capture/store/capture_store.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

// Whether a recording folder may hold an entry of this name, byte for byte:
// audio.wav, audio.opus, manifest.json, live-transcript.ndjson, and the
// temporary files "manifest.<uuid>.tmp" and "audio.opus.<uuid>.tmp" of a
// canonical lower-case version-4 UUID. A name that is not UTF-8 (none) is
// never one of them.
bool known_capture_file(std::optional<std::string_view> name) noexcept;

// The refusals on a snapshot of the record, before the body runs: an
// upload begun and not complete.
Result<void> check_removal_snapshot(const CaptureManifest& record);

// The deletion of one entry of the recording's folder, which tests replace
// to make it fail as a file system refusing it would; empty, the system's
// own unlinkat.
struct RemovalFileOps {
  std::function<int(int folder_fd, const char* name)> unlink_at;
};

// Under the store's operation lock: reconciles, finds the owner's record,
// refuses what must wait (compression_busy, markers_pending,
// upload_incomplete, capture_state_changed), then deletes every file of
// the folder, the folder, the record and its started device.
Result<void> remove_capture_blocking(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                     const RemovalFileOps& files = {});

}  // namespace lumivare::capture
