/*
 * Finds a recording's audio file by checking the record first and the file second: owner and
 * state, then the folder, then the file's kind and size. Errors from the store are passed on
 * unchanged.
 */
#include "capture/audio/playback_audio.hpp"

#include <sys/stat.h>

#include "base/errors.hpp"
#include "base/pass_on.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_states.hpp"

namespace lumivare::capture {

Result<std::filesystem::path> resolve_playback_audio(CaptureStore& store, const CaptureOwner& owner,
                                                     std::string_view id) {
  auto record = get_capture_with_live_status(store, owner, id);
  if (!record) return pass_on(record);
  // An open recording is turned away before the file is looked at, so it reports a changed state
  // and not a storage failure.
  if (is_open_state(record->state)) return fail(errors::capture_state_changed);
  auto folder = resolve_capture_dir(store, id);
  if (!folder) return pass_on(folder);
  std::filesystem::path audio = *folder / "audio.wav";
  if (auto regular = ensure_regular_file(audio); !regular) return pass_on(regular);
  struct stat info {};
  if (::stat(audio.c_str(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) < 45 ||
      static_cast<std::uint64_t>(info.st_size) != record->sizeBytes || !record->mediaSha256) {
    return fail(errors::capture_storage_unavailable);
  }
  return audio;
}

}  // namespace lumivare::capture
