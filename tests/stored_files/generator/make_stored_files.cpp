// Writes one folder of the stored-files corpus: manifest.json, preferences.json
// and upload-queue.json as this build's own writers write them, for the
// stored-files tests of every later build to read. It is run by hand, once
// per change of what the writers write, into a folder that does not exist
// yet; a folder of the corpus is never written again.
//
//   stored_files_generator tests/stored_files/<version>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "capture/store/capture_manifest.hpp"
#include "capture/store/capture_types.hpp"
#include "core/preferences.hpp"
#include "documents/upload_job.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumivare;
using namespace lumivare::capture;
using lumivare::documents::UploadJob;

// Fixed ids, so that a new folder differs from the last one only where
// the writers do.
std::string fixed_id(unsigned number) {
  // The fixed start is 24 characters and the number fills 12 hex digits, 36 in all plus the
  // closing null, hence 37. Number 10 ends in 00000000000a.
  char text[37];
  std::snprintf(text, sizeof text, "5d0c7a1e-3b2f-4c6d-9e8f-%012x", number);
  return text;
}

// The base that the other records start from: version, owner, title and times are set alike, while
// upload, asset, markers and error are left at their defaults for the caller to fill.
CaptureManifest plain_record(unsigned number, std::string_view state) {
  CaptureManifest record;
  record.version = 1;
  record.id = fixed_id(number);
  record.owner = {"https://api.lumivare.invalid", "account-7", "user-42"};
  record.title = "Weekly sync";
  record.state = state;
  record.createdAt = "2026-03-04T09:15:00.000Z";
  record.updatedAt = "2026-03-04T09:45:30.250Z";
  record.channels = 1;
  record.deviceName = "Microphone";
  // A recording that is still starting has no measured length, size or rate, so these keep their
  // defaults and the device its general name. The duration matches the two times above:
  // 09:15:00.000 to 09:45:30.250 is 30 minutes 30.25 seconds, or 1'830'250 ms.
  if (state != "starting") {
    record.durationMs = 1'830'250;
    record.sizeBytes = 58'568'044;
    record.sampleRate = 16000;
    record.deviceName = "USB Audio Device: Analog Mono";
  }
  return record;
}

// Pass no processing for an upload still under way; completed is derived from it, so the two
// cannot disagree here.
CaptureUpload upload_with(std::optional<CaptureProcessing> processing) {
  CaptureUpload upload;
  upload.recordingId = "rec-9b1d";
  upload.jobId = "job-5512";
  upload.uploadId = "mpu-0c1f";
  upload.uploadUrl = "/api/recordings/rec-9b1d/parts";
  upload.partSizeBytes = 8'388'608;
  upload.partCount = 2;
  upload.parts = {{1, "\"9f3c0a\""}, {2, "\"77d1e4\""}};
  upload.completed = processing.has_value();
  upload.processing = std::move(processing);
  return upload;
}

// Size, hash and sample rate are the asset's own and differ from the record's; the duration is
// copied, so record.durationMs must be set before the call.
CaptureAsset opus_asset(const CaptureManifest& record) {
  return CaptureAsset{AssetFormat::ogg_opus, "audio.opus", "audio/ogg", 2'745'112,
                      std::string(64, 'c'),  48000,        1,           record.durationMs};
}

// Describes the recording's original audio: size, rate and duration are copied from the record, so
// they must be filled in first, and the hash repeats the 64 b's that callers put in mediaSha256.
CaptureAsset wav_asset(const CaptureManifest& record) {
  return CaptureAsset{AssetFormat::wav,     "audio.wav",       "audio/wav", record.sizeBytes,
                      std::string(64, 'b'), record.sampleRate, 1,           record.durationMs};
}

// Every member that can be absent is present.
CaptureManifest full_record(unsigned number, std::string_view state) {
  CaptureManifest record = plain_record(number, state);
  // Set again because plain_record leaves them at their defaults for the starting state, and a
  // full record needs them in every state.
  record.durationMs = 1'830'250;
  record.sizeBytes = 58'568'044;
  record.sampleRate = 16000;
  record.mediaSha256 = std::string(64, 'b');
  record.projectId = "project-3";
  // Each marker's time is createdAt plus its offset: 61'000 ms after 09:15:00 is 09:16:01. Record
  // 2 gets marker ids from 902 and 952; the two ranges stay apart while record numbers are below
  // 50. One marker has a label and the other has none.
  record.markers = {{fixed_id(900 + number), 61'000, "Decision on the budget", "2026-03-04T09:16:01.000Z", true},
                    {fixed_id(950 + number), 905'500, std::nullopt, "2026-03-04T09:30:05.500Z", false}};
  record.upload = upload_with(CaptureProcessing{"transcribing", 42.5, "2026-03-04T09:50:00.000Z"});
  record.admissionAttempted = true;
  record.liveRequested = true;
  record.asset = opus_asset(record);
  record.compression = CaptureCompression{CompressionState::ready, std::nullopt};
  record.error = "The upload paused when Lumivare closed. Retry to continue from its saved progress.";
  return record;
}

struct NamedManifest {
  std::string name;
  CaptureManifest record;
};

// The names become file names in the corpus, so no two may be equal: main's rename would put the
// later file in place of the earlier one.
std::vector<NamedManifest> manifests() {
  std::vector<NamedManifest> out;
  // Each record takes the next number, two for each state word. A case added in the middle shifts
  // the ids of all that follow, so new ones belong at the end, where corpus folders stay easy to
  // compare.
  unsigned number = 1;
  for (const std::string_view state : kCaptureStateWords) {
    out.push_back({std::string(state), plain_record(number++, state)});
    out.push_back({std::string(state) + "-full", full_record(number++, state)});
  }
  CaptureManifest no_processing = plain_record(number++, "uploading");
  no_processing.admissionAttempted = true;
  no_processing.mediaSha256 = std::string(64, 'b');
  no_processing.upload = upload_with(std::nullopt);
  no_processing.upload->parts.resize(1);
  no_processing.asset = wav_asset(no_processing);
  out.push_back({"uploading-wav-no-processing", no_processing});

  CaptureManifest unknown_progress = full_record(number++, "processing");
  // Both dereferences are valid because full_record fills upload and processing. The processing
  // state and time stay, so just the percentage is absent.
  unknown_progress.upload->processing->progressPct = std::nullopt;
  unknown_progress.error = std::nullopt;
  out.push_back({"processing-progress-unknown", unknown_progress});

  CaptureManifest whole_progress = full_record(number++, "ready");
  // A whole number held as a floating-point value, beside the 42.5 of the other full records, so
  // the corpus shows how the writer prints both.
  whole_progress.upload->processing = CaptureProcessing{"ready", 100.0, "2026-03-04T10:02:00.000Z"};
  whole_progress.error = std::nullopt;
  out.push_back({"ready-progress-whole", whole_progress});

  for (const CompressionState state : {CompressionState::encoding, CompressionState::failed}) {
    CaptureManifest record = plain_record(number++, "saved_local");
    record.mediaSha256 = std::string(64, 'b');
    record.compression.state = state;
    if (state == CompressionState::failed) {
      record.compression.error = "Lumivare could not optimize this recording. The original audio is kept.";
    }
    out.push_back({"saved_local-compression-" + std::string(compression_state_word(state)), record});
  }

  CaptureManifest error_only = plain_record(number++, "interrupted");
  error_only.error = "This recording was interrupted. Its local audio could not be recovered automatically.";
  out.push_back({"interrupted-error-only", error_only});

  CaptureManifest asset_only = plain_record(number++, "saved_local");
  asset_only.mediaSha256 = std::string(64, 'b');
  asset_only.asset = opus_asset(asset_only);
  asset_only.compression.state = CompressionState::ready;
  out.push_back({"saved_local-asset-only", asset_only});

  CaptureManifest texts = plain_record(number++, "saved_local");
  // Mixes what JSON must escape (quotes, a backslash, newline, tab and a control character) with
  // characters of several bytes. The space after \x01 ends that escape; a hex digit there would be
  // read as part of it.
  texts.title = "Réunion \"Q3\"\n\tbudget \x01 / 東京 \\ end";
  texts.deviceName = "Mikrofon (Büro)";
  // A marker at offset 0, so its time equals createdAt. Its label holds U+2028, which JSON allows
  // unescaped but older JavaScript takes as a line end.
  texts.markers = {{fixed_id(999), 0, "ünïcode \u2028 label", "2026-03-04T09:15:00.000Z", false}};
  out.push_back({"saved_local-escaped-texts", texts});
  return out;
}

std::vector<std::pair<std::string, StoredPreferences>> preference_files() {
  std::vector<std::pair<std::string, StoredPreferences>> out;
  out.push_back({"new-installation", StoredPreferences{"0b6f3c52-1d2e-4a7b-8c9d-0e1f2a3b4c5d", Preferences{}}});
  const LocalePreference locales[] = {LocalePreference::en_US, LocalePreference::es_ES, LocalePreference::fr_FR,
                                      LocalePreference::de_DE, LocalePreference::hi_IN, LocalePreference::ar_SA};
  // The index varies the switches so that each is seen both on and off. Index 0 gives dark,
  // unpinned, compact and all three notifications on; index 1 gives light, pinned, not compact and
  // the first notification off.
  unsigned index = 0;
  for (const LocalePreference locale : locales) {
    Preferences preferences;
    preferences.locale = locale;
    preferences.theme = index % 2 == 0 ? ThemePreference::dark : ThemePreference::light;
    preferences.pinned = index % 2 == 1;
    preferences.compact = index % 3 == 0;
    preferences.notifications = Notifications{index != 1, index != 2, index != 3};
    out.push_back({"locale-" + std::string(locale_to_tag(locale)),
                   StoredPreferences{"0b6f3c52-1d2e-4a7b-8c9d-0e1f2a3b4c5d", preferences}});
    ++index;
  }
  Preferences quiet;
  quiet.notifications = Notifications{false, false, false};
  quiet.pinned = true;
  quiet.compact = true;
  out.push_back({"notifications-off-pinned-compact", StoredPreferences{"e4d3c2b1-a0f9-4e8d-b7c6-a5b4c3d2e1f0", quiet}});
  return out;
}

// Even numbers belong to account-7 and odd ones to account-8, so one queue holds jobs of two
// accounts. Sent bytes, document, project and error stay at their defaults for queue_files to
// fill.
UploadJob job(unsigned number, std::string_view state) {
  UploadJob job;
  job.id = fixed_id(500 + number);
  job.fileId = fixed_id(600 + number);
  job.name = "Quarterly report " + std::to_string(number) + ".pdf";
  job.state = state;
  job.totalBytes = 1'048'576 + number;
  job.path = "/home/member/Documents/Quarterly report " + std::to_string(number) + ".pdf";
  job.accountId = number % 2 == 0 ? "account-7" : "account-8";
  job.userId = "user-42";
  job.mime = "application/pdf";
  return job;
}

std::vector<std::pair<std::string, std::vector<UploadJob>>> queue_files() {
  using namespace lumivare::documents;
  const std::string_view states[] = {
      job_state::queued,     job_state::uploading, job_state::finalizing,
      job_state::processing, job_state::ready,     job_state::processing_failed,
      job_state::cancelled,  job_state::error,     job_state::duplicate_confirmation_required};
  std::vector<UploadJob> every_state;
  unsigned number = 1;
  for (const std::string_view state : states) {
    UploadJob one = job(number++, state);
    const bool sent = state != job_state::queued && state != job_state::uploading;
    if (sent) one.sentBytes = one.totalBytes;
    // number has already moved on by one here: the finalizing job is number 3 but gets doc-4, and
    // in this loop the jobs with odd numbers are the ones given a project.
    if (sent && state != job_state::cancelled) one.documentId = "doc-" + std::to_string(number);
    if (number % 2 == 0) one.projectId = "project-3";
    if (state == job_state::error) one.error = std::string(kInterruptedUploadMessage);
    if (state == job_state::processing_failed) one.error = "The service could not process this document.";
    if (state == job_state::duplicate_confirmation_required) {
      one.error = "This document is already in the workspace.";
    }
    every_state.push_back(std::move(one));
  }
  UploadJob markdown = job(number++, job_state::ready);
  markdown.name = "Notes \"draft\" — été.md";
  markdown.path = "/home/member/Notes/Notes \"draft\" — été.md";
  markdown.mime = "text/markdown";
  markdown.sentBytes = markdown.totalBytes;
  markdown.documentId = "doc-md";
  every_state.push_back(std::move(markdown));
  return {{"empty", {}}, {"jobs-in-every-state", std::move(every_state)}};
}

bool fails(const Result<void>& result, const fs::path& path) {
  if (result) return false;
  std::fprintf(stderr, "%s: %s\n", path.c_str(), result.error().message.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <new corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  std::error_code error;
  // The steps below rely on a new, empty folder. A run that fails later leaves the folder behind,
  // and the next run with the same path is refused until it is deleted.
  if (fs::exists(out, error) || !fs::create_directories(out, error)) {
    std::fprintf(stderr, "%s exists or cannot be made: a folder of the corpus is never written again\n", argv[1]);
    return 1;
  }
  for (const char* kind : {"manifest", "preferences", "upload-queue"}) fs::create_directory(out / kind);

  // manifest.json is written into its recording's folder, as the store
  // does, then moved to its place in the corpus.
  const fs::path captures = out / ".captures";
  // Kept inside the output folder so that the rename below stays on one file system; a rename
  // cannot cross to another.
  fs::create_directory(captures);
  for (const NamedManifest& named : manifests()) {
    fs::create_directory(captures / named.record.id);
    if (fails(write_capture_manifest(captures, named.record), captures / named.record.id)) return 1;
    fs::rename(captures / named.record.id / "manifest.json", out / "manifest" / (named.name + ".json"));
  }
  fs::remove_all(captures);

  for (const auto& [name, stored] : preference_files()) {
    const fs::path path = out / "preferences" / (name + ".json");
    if (fails(write_preferences(path, stored), path)) return 1;
  }
  for (const auto& [name, jobs] : queue_files()) {
    const fs::path path = out / "upload-queue" / (name + ".json");
    if (fails(documents::save_upload_queue(path, jobs), path)) return 1;
  }
  return 0;
}
