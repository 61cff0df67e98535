/*
 * Guards both ends of starting a writer: enough disk space beforehand, and a consistent record if
 * the writer cannot be installed afterwards.
 */
#include "capture/commands/capture_writer_steps.hpp"

#include <utility>

#include "base/errors.hpp"
#include "capture/store/capture_files.hpp"

namespace lumivare::capture {

Result<void> check_free_space_to_record(const CaptureStore& store, const AudioWriterOptions& options,
                                        const ErrorText& low_space) {
  auto free =
      options.freeSpace ? options.freeSpace(store.captures_dir()) : available_bytes_or_error(store.captures_dir());
  if (!free) return fail(errors::capture_storage_unavailable);
  // Exactly 262,144,000 bytes free is enough; one byte less is refused.
  if (*free < kMinFreeBytesToRecord) return fail(low_space);
  return {};
}

void abandon_started_writer(CaptureStore& store, CaptureManifest record, WriterHandle writer,
                            std::string_view message) {
  // If stopping fails, the record keeps the counters it already had and is still marked
  // interrupted below.
  if (auto final_counters = stop_audio_writer(std::move(writer))) apply_writer_status(record, *final_counters);
  mark_capture_interrupted(store, std::move(record), message);
}

Result<void> install_active_writer(CaptureStore& store, const CaptureManifest& record, const CaptureOwner& owner,
                                   WriterHandle writer) {
  ActiveCapture active{record.id, owner, std::move(writer)};
  // `active` is passed as an lvalue because a refusal needs the writer back: the next step moves
  // it out again to stop it.
  if (store.install_writer(active)) return {};
  abandon_started_writer(store, record, std::move(active.writer), errors::capture_storage_unavailable.message);
  return fail(errors::capture_storage_unavailable);
}

}  // namespace lumivare::capture
