#pragma once
// The upload figures of a record: the asset an upload sends, its size and
// the bytes the service has already confirmed.

#include <cstdint>
#include <optional>

#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

// The WAV itself as an upload asset, built from the record; nothing while
// the record has no mediaSha256.
std::optional<CaptureAsset> wav_asset_from_capture(const CaptureManifest& record);

// The asset an upload sends: the stored asset; else, once an upload was
// planned or admission attempted, the WAV asset; else none.
std::optional<CaptureAsset> effective_capture_asset(const CaptureManifest& record);

// The bytes an upload sends: the effective asset's size, else the record's.
std::uint64_t capture_upload_total_bytes(const CaptureManifest& record);

// The bytes the service has confirmed: 0 without an upload, the total once
// it completed, otherwise the sizes of the distinct confirmed parts within
// the plan (the last part being the remainder), never above the total.
std::uint64_t capture_upload_sent_bytes(const CaptureManifest& record);

}  // namespace lumivare::capture
