/*
 * Stores the final segments of a live transcript in an append-only file and mirrors them in
 * memory. The file must already exist when a message is stored, since the append opens it without
 * creating it. For each message the session is checked, the status locked and the file loaded if
 * `preview.loaded` is false; interim text then changes memory only, while a new final segment is
 * appended as a line. The disk goes first: the preview takes the segment only after its line is
 * flushed, and a failed append clears `loaded` so that the next message rebuilds the preview from
 * the file.
 */
#include "capture/live/transcript_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "capture/store/capture_files.hpp"

namespace lumivare::capture {
namespace {

namespace fs = std::filesystem;

// An existing regular file, opened without following a final link and
// without waiting on a fifo; checked on the descriptor itself.
UniqueFd open_existing_regular(const fs::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return fd;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return UniqueFd();
  return fd;
}

// `write` may take only part of the bytes, so the rest is offered again: of a 300-byte line with
// 200 taken, the last 100 go in the next round. A result of zero counts as failure, which keeps
// the loop from spinning.
bool write_whole(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads up to `limit` bytes from the start; nothing on a read error.
std::optional<std::string> read_up_to(int fd, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t got = ::pread(fd, bytes.data() + filled, limit - filled, static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    // End of file before the limit is the normal case; the buffer is then cut down to what was
    // read.
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

// `segments` keeps every version, `segment_ids` each id once in order of first appearance, and
// `latest` the newest version of each. Adding A, B, A gives three segments, the ids A and B, and
// the third entry as the latest A. The id test must come before the insert, which would make it
// true.
void add_preview_segment(LivePreview& preview, Segment segment) {
  if (!preview.latest.contains(segment.id)) preview.segment_ids.push_back(segment.id);
  preview.latest.insert_or_assign(segment.id, segment);
  preview.segments.push_back(std::move(segment));
}

// Only the newest version counts: a segment that goes from "hi" to "hi all" and back to "hi" is
// stored three times. A change of times alone also makes a new version.
bool segment_is_unchanged(const LivePreview& preview, const TranscriptMessage& message) {
  const auto found = preview.latest.find(message.segmentId);
  return found != preview.latest.end() && found->second.text == message.text &&
         found->second.startMs == message.startMs && found->second.endMs == message.endMs;
}

// Empties the partial text when it belongs to `segment_id`.
void clear_partial_of(LiveTranscriptState& state, LiveStatus& status, std::string_view segment_id) {
  if (status.partial_segment_id == segment_id && !status.partial_text.empty()) {
    status.partial_text.clear();
    status.partial_segment_id.reset();
    status.revision = state.next_revision();
  }
}

// Success means the line has been flushed, not just handed to the kernel. On failure the file may
// hold none, part or all of it, so the caller must not go on trusting its byte count.
Result<void> append_line(const fs::path& path, std::string_view line) {
  UniqueFd fd = open_existing_regular(path, O_WRONLY | O_APPEND);
  if (!fd || !write_whole(fd.get(), line) || ::fdatasync(fd.get()) != 0) {
    return fail(errors::live_transcript_unavailable);
  }
  return {};
}

}  // namespace

Result<fs::path> ensure_live_transcript_file(CaptureStore& store, const CaptureOwner& owner, std::string_view id) {
  auto operation = store.begin_operation();
  if (!operation) return std::unexpected(std::move(operation.error()));
  auto record = find_owned_capture(store, owner, id);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!record->liveRequested) return fail(errors::live_transcript_not_requested);
  auto dir = resolve_capture_dir(store, id);
  if (!dir) return std::unexpected(std::move(dir.error()));
  fs::path path = *dir / kLiveTranscriptFileName;
  // O_EXCL tells a new file from an existing one, which is then opened read-only because only its
  // mode is changed. The umask can narrow the mode given here, so both cases go through the
  // `fchmod` below.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) {
    if (errno != EEXIST) return fail(errors::capture_storage_unavailable);
    fd = open_existing_regular(path, O_RDONLY);
    if (!fd) return fail(errors::capture_storage_unavailable);
  }
  // On the descriptor, so a link swapped in after the open is never changed.
  if (::fchmod(fd.get(), 0600) != 0) return fail(errors::capture_storage_unavailable);
  return path;
}

Result<void> load_live_preview(LiveStatus& status, const fs::path& path) {
  if (status.preview.loaded) return {};
  std::uint64_t size = 0;
  // Opened for writing too, because a torn last line may have to be cut off.
  auto fd = open_regular_file(path, O_RDWR, size);
  if (!fd) return fail(errors::live_transcript_unavailable);
  if (size > kMaxTranscriptFileBytes) return fail(errors::preview_limit);
  // One byte over the limit is asked for, so a file that grew after its size was taken is still
  // noticed.
  auto bytes = read_up_to(fd->get(), kMaxTranscriptFileBytes + 1);
  if (!bytes) return fail(errors::live_transcript_unavailable);
  if (bytes->size() > kMaxTranscriptFileBytes) return fail(errors::preview_limit);

  LivePreview preview;
  std::size_t consumed = 0;
  const std::string_view text = *bytes;
  while (true) {
    const std::size_t end = text.find('\n', consumed);
    if (end == std::string_view::npos) break;
    auto segment = parse_segment_line(text.substr(consumed, end - consumed));
    // Sequences must run 1, 2, 3 without gaps: with two segments loaded, the next line has to
    // carry 3. A single bad line makes the whole file unavailable instead of being skipped.
    if (!segment || !segment_is_valid(*segment) || segment->sequence != preview.segments.size() + 1 ||
        preview.segments.size() >= kMaxTranscriptVersions) {
      return fail(errors::live_transcript_unavailable);
    }
    if (!preview.latest.contains(segment->id) && preview.segment_ids.size() >= kMaxTranscriptSegments) {
      return fail(errors::preview_limit);
    }
    add_preview_segment(preview, std::move(*segment));
    consumed = end + 1;
  }
  // A torn last line (an interrupted append) is cut off.
  if (consumed < bytes->size()) {
    // Without the cut, the next append would continue the torn line and make it unreadable as a
    // record.
    if (::ftruncate(fd->get(), static_cast<off_t>(consumed)) != 0 || ::fsync(fd->get()) != 0) {
      return fail(errors::live_transcript_unavailable);
    }
  }
  preview.file_bytes = consumed;
  preview.loaded = true;
  status.preview = std::move(preview);
  return {};
}

Result<void> store_live_transcript_blocking(LiveTranscriptState& state, const LiveSessionHandle& handle,
                                            const fs::path& path, const TranscriptMessage& message) {
  if (!same_live_session(state, handle)) return {};
  auto shared = find_live_status(state, handle.owner, handle.capture_id);
  if (!shared) return std::unexpected(std::move(shared.error()));
  auto locked = (*shared)->lock_or_error();
  if (!locked) return std::unexpected(std::move(locked.error()));
  LiveStatus& status = locked->get();
  // The session is checked again because it may have been replaced while this call waited for the
  // lock.
  if (status.session_id != handle.session_uuid || !same_live_session(state, handle)) return {};
  if (auto loaded = load_live_preview(status, path); !loaded) return loaded;

  // Interim text lives only in the status and never reaches the file. The revision moves only when
  // the text differs.
  if (!message.final) {
    status.partial_segment_id = message.segmentId;
    if (message.text != status.partial_text) {
      status.partial_text = message.text;
      status.revision = state.next_revision();
    }
    return {};
  }
  // A blank or repeated final segment writes nothing, but it still ends the interim text shown for
  // that segment.
  if (trim_unicode_whitespace(message.text).empty() || segment_is_unchanged(status.preview, message)) {
    clear_partial_of(state, status, message.segmentId);
    return {};
  }
  LivePreview& preview = status.preview;
  const bool clears_partial = status.partial_segment_id == message.segmentId;
  Segment segment{message.segmentId, message.text, message.startMs, message.endMs,
                  preview.segments.empty() ? 1 : preview.segments.back().sequence + 1};
  std::string line = segment_to_ndjson_line(segment);
  line.push_back('\n');
  // All limits are tested before the write, so a refused segment leaves file and preview
  // untouched. The line's newline counts: at 4,194,200 bytes a line of 104 still fits and one of
  // 105 is refused. A new version of a known id is not held back by the limit on ids.
  if (preview.segments.size() >= kMaxTranscriptVersions || preview.file_bytes + line.size() > kMaxTranscriptFileBytes ||
      (!preview.latest.contains(segment.id) && preview.segment_ids.size() >= kMaxTranscriptSegments)) {
    return fail(errors::preview_limit);
  }
  if (auto appended = append_line(path, line); !appended) {
    // The next use reads the file again (and cuts what was half-written).
    preview.loaded = false;
    return appended;
  }
  preview.file_bytes += line.size();
  if (clears_partial) {
    status.partial_text.clear();
    status.partial_segment_id.reset();
  }
  add_preview_segment(preview, std::move(segment));
  status.revision = state.next_revision();
  return {};
}

}  // namespace lumivare::capture
