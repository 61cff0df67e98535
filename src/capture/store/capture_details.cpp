/*
 * Changes the title and project of a recording that is no longer open. Input is normalized before
 * any lock is taken; the guarded update then looks the record up, runs the change on a copy,
 * compares the copy with the original, writes the manifest and only then replaces the record in
 * memory. A refusal at any step before the write leaves both the file and the stored record as
 * they were.
 */
#include "capture/store/capture_details.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "capture/store/capture_json.hpp"
#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_states.hpp"
#include "capture/store/capture_store.hpp"

namespace lumivare::capture {
namespace {

// strftime's %b follows the locale; the default title is always English.
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// What the guarded update lets a change touch: everything but these.
bool keeps_identity(const CaptureManifest& before, const CaptureManifest& after) {
  // Title, project and state are not compared, so a change may set them. The last clause lets
  // admissionAttempted go from false to true but not back.
  return after.id == before.id && after.owner == before.owner && after.version == before.version &&
         after.durationMs == before.durationMs && after.sizeBytes == before.sizeBytes &&
         after.sampleRate == before.sampleRate && after.channels == before.channels &&
         after.mediaSha256 == before.mediaSha256 && after.liveRequested == before.liveRequested &&
         after.asset == before.asset && after.compression == before.compression &&
         (after.admissionAttempted || !before.admissionAttempted);
}

}  // namespace

std::string default_capture_title(std::time_t when) {
  // glibc reads TZ once and caches it; tzset makes a changed TZ count.
  ::tzset();
  std::tm local{};
  // When the local conversion fails, the title shows UTC instead.
  if (::localtime_r(&when, &local) == nullptr) ::gmtime_r(&when, &local);
  const auto month = static_cast<std::size_t>(local.tm_mon) % kMonths.size();
  // tm_year counts from 1900 and tm_mon from 0: day 9, month 10, year 125 at 8:05 gives "Recording
  // 09 Nov 2025, 08:05".
  return fmt::format("Recording {:02} {} {:04}, {:02}:{:02}", local.tm_mday, kMonths[month], local.tm_year + 1900,
                     local.tm_hour, local.tm_min);
}

Result<std::string> normalize_capture_title(std::optional<std::string_view> title) {
  const std::string_view trimmed = title ? trim_unicode_whitespace(*title) : std::string_view();
  if (trimmed.empty()) return default_capture_title(std::time(nullptr));
  // Measured after trimming, so surrounding white space never uses up the limit. A character
  // outside the Basic Multilingual Plane counts as two units: 120 of them fit, 121 are refused.
  if (utf16_length(trimmed) > kMaxCaptureTitleUnits) return fail(errors::invalid_title);
  return std::string(trimmed);
}

Result<CaptureManifest> update_owned_capture(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                             const CaptureChange& change) {
  auto operation = begin_reconciled_operation(store);
  if (!operation) return pass_on(operation);
  return store.update_records([&](RecordsEdit& records) -> Result<CaptureManifest> {
    if (auto folder = resolve_capture_dir(store, id); !folder) return pass_on(folder);
    const CaptureManifest* found = records.find(id);
    if (found == nullptr || !capture_owner_eq(found->owner, owner)) return fail(errors::capture_not_found);
    // Open records are refused because their state and counters are still to be settled by a stop
    // or pause.
    if (is_open_state(found->state)) return fail(errors::capture_state_changed);

    CaptureManifest copy = *found;
    if (auto changed = change(copy); !changed) return pass_on(changed);
    if (!keeps_identity(*found, copy)) return fail(errors::capture_not_found);
    copy.updatedAt = now_rfc3339();
    // The file is written before the map is updated: if the write fails, memory keeps the old
    // record and still agrees with what the caller was told.
    if (auto written = write_capture_manifest(store.captures_dir(), copy, store.manifest_writes()); !written) {
      return pass_on(written);
    }
    (void)records.put(copy);
    return copy;
  });
}

Result<void> upload_details_locked_check(CaptureManifest& record, const std::string& title,
                                         const std::optional<std::string>& project_id) {
  if (optimization_eligible(record)) {
    record.title = title;
    record.projectId = project_id;
    return {};
  }
  // Sending a locked record its present details again succeeds, so a repeated request with the
  // same title and project is not an error.
  if (record.title == title && record.projectId == project_id) return {};
  return fail(errors::upload_details_locked);
}

Result<nlohmann::json> update_upload_details(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                             std::optional<std::string_view> title,
                                             std::optional<std::string_view> project_id) {
  auto normalized = normalize_capture_title(title);
  if (!normalized) return pass_on(normalized);
  std::optional<std::string> project;
  // An empty project id is not checked as a UUID; it leaves project unset, which removes the
  // project from a record that may still change.
  if (project_id && !project_id->empty()) {
    if (!is_uuid_text(*project_id)) return fail(errors::invalid_project);
    project = std::string(*project_id);
  }
  auto updated = update_owned_capture(store, owner, id, [&](CaptureManifest& record) {
    return upload_details_locked_check(record, *normalized, project);
  });
  if (!updated) return pass_on(updated);
  return capture_to_json(*updated, 0.0F);
}

}  // namespace lumivare::capture
