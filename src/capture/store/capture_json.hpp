#pragma once
// The record's JSON for the web interface: the members its rows show
// (capture_fields.hpp) and a few derived values (the effective asset, the
// compression sizes, whether the details are locked, the processing and the
// service's recording id, the upload's size and the bytes already sent, the
// input level).
//
// The JSON object is assembled member by member, so its members come out in
// ascending byte order of the names.

#include <nlohmann/json.hpp>

#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

// The record's JSON for the web interface, without "transfer". `level` is
// the microphone's input level (0 when no writer runs); a level that is not
// finite becomes 0, others are clamped to 0..1. Cannot fail.
nlohmann::json capture_to_json(const CaptureManifest& record, float level);

}  // namespace lumivare::capture
