#pragma once
// Changing a saved recording's own details: the recording title rule, the
// guarded update through which the recording commands and the recording
// upload change a record that is not open, and the title-and-project update
// behind capture_update and capture_upload.
//
// Every operation here blocks on files (the guarded update writes
// manifest.json under the store's locks).

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/command_error.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture {

class CaptureStore;

// The longest recording title, in UTF-16 code units.
inline constexpr std::size_t kMaxCaptureTitleUnits = 240;

// "Recording " and the local time `when` as "05 Mar 2026, 14:07" (English
// month names whatever the locale; the time zone of TZ when it is set).
std::string default_capture_title(std::time_t when);

// The title trimmed of Unicode white space; an empty or missing one becomes
// the default title of now; more than 240 UTF-16 units is invalid_title.
Result<std::string> normalize_capture_title(std::optional<std::string_view> title);

// A change to a copy of a record; it may refuse with its own error.
using CaptureChange = std::function<Result<void>(CaptureManifest&)>;

// The guarded update: under the operation lock, after reconciling the
// writer, and with the records lock held from the lookup to the map update,
// the owner's record (capture_not_found otherwise) that is not open
// (capture_state_changed) gets `change` on a copy. A change that touched the
// recording's identity, audio or optimization, or cleared
// admissionAttempted, is refused with capture_not_found. The copy gets a new
// updatedAt, is written to manifest.json and replaces the stored record,
// even when the change left it as it was.
Result<CaptureManifest> update_owned_capture(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                             const CaptureChange& change);

// The details rule: a "saved_local" record never offered for upload takes
// the new title and project; any other record accepts them only unchanged
// (upload_details_locked otherwise).
Result<void> upload_details_locked_check(CaptureManifest& record, const std::string& title,
                                         const std::optional<std::string>& project_id);

// Applies a new title and project: the title through
// normalize_capture_title; the project absent, null or empty for none, any
// other text a UUID (invalid_project), kept exactly as given; then the
// guarded update with the details rule. Answers the record's JSON (input
// level 0).
Result<nlohmann::json> update_upload_details(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                             std::optional<std::string_view> title,
                                             std::optional<std::string_view> project_id);

}  // namespace lumivare::capture
