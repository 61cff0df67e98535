#include "capture/commands/background/capture_optimization.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/atomic_file.hpp"
#include "base/crypto.hpp"
#include "base/errors.hpp"
#include "base/unique_fd.hpp"
#include "capture/audio/audio_errors.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/capture_states.hpp"

namespace lumivare::capture {
namespace {

constexpr std::uint64_t kBytesPerMillisecond = 9;
constexpr std::uint64_t kSpareBytes = 33'554'432;  // 32 MiB

// Gives the store's optimization turn back on every way out, an
// exception's included.
class CompressionTurn {
 public:
  explicit CompressionTurn(CaptureStore& store) noexcept : store_(store) {}
  ~CompressionTurn() { store_.end_compression(); }
  CompressionTurn(const CompressionTurn&) = delete;
  CompressionTurn& operator=(const CompressionTurn&) = delete;

 private:
  CaptureStore& store_;
};

// Removes the temporary file unless the run installed it, also when the
// run ends by an exception.
class TemporaryRemoval {
 public:
  explicit TemporaryRemoval(const std::filesystem::path& path) noexcept : path_(path) {}
  ~TemporaryRemoval() {
    if (armed_) ::unlink(path_.c_str());
  }
  TemporaryRemoval(const TemporaryRemoval&) = delete;
  TemporaryRemoval& operator=(const TemporaryRemoval&) = delete;
  void disarm() noexcept { armed_ = false; }

 private:
  const std::filesystem::path& path_;
  bool armed_ = true;
};

// durationMs x 9 + 32 MiB, the largest value when that overflows.
std::uint64_t needed_bytes(std::uint64_t duration_ms) noexcept {
  std::uint64_t product = 0;
  std::uint64_t sum = 0;
  if (__builtin_mul_overflow(duration_ms, kBytesPerMillisecond, &product) ||
      __builtin_add_overflow(product, kSpareBytes, &sum)) {
    return UINT64_MAX;
  }
  return sum;
}

Result<void> flush_folder(const std::filesystem::path& folder) {
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory || ::fsync(directory.get()) != 0 || !directory.close()) return storage_failure();
  return {};
}

// Puts the encoded file in place of any earlier one and records it as the
// recording's asset, all under the operation lock, so that a recording whose
// upload began, whose audio changed or which is no longer being encoded
// meanwhile keeps its record as it is (capture_state_changed).
Result<void> install_optimized(const CaptureManifest& snapshot, CaptureStore& store,
                               const std::filesystem::path& temporary_path, const CaptureOwner& owner,
                               std::string_view id, CaptureAsset asset) {
  auto operation = store.begin_operation();
  if (!operation) return std::unexpected(std::move(operation.error()));
  auto current = find_owned_capture(store, owner, id);
  if (!current) return std::unexpected(std::move(current.error()));
  if (upload_begun(*current) || current->mediaSha256 != snapshot.mediaSha256 ||
      current->compression.state != CompressionState::encoding) {
    return fail(errors::capture_state_changed);
  }
  auto folder = resolve_capture_dir(store, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::filesystem::path target = *folder / kOptimizedAudioFile;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    if (auto regular = ensure_regular_file(target); !regular) return regular;
  }
  if (::rename(temporary_path.c_str(), target.c_str()) != 0) return storage_failure();
  auto again = resolve_capture_dir(store, id);
  if (!again) return storage_failure();
  if (auto flushed = flush_folder(*again); !flushed) return flushed;
  current->asset = std::move(asset);
  current->compression = CaptureCompression{.state = CompressionState::ready, .error = std::nullopt};
  auto saved = save_capture(store, std::move(*current));
  if (!saved) return std::unexpected(std::move(saved.error()));
  return {};
}

// What marking a recording for encoding gives: the record as saved with
// "encoding", the WAV to read and the temporary file to encode into. The
// check and the mark happen under one hold of the operation lock.
struct MarkedForEncoding {
  CaptureManifest snapshot;
  std::filesystem::path wav_path;
  std::filesystem::path temporary_path;
};

Result<MarkedForEncoding> mark_encoding(CaptureStore& store, const CaptureOwner& owner, std::string_view id) {
  auto operation = store.begin_operation();
  if (!operation) return std::unexpected(std::move(operation.error()));
  auto record = find_owned_capture(store, owner, id);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!optimization_eligible(*record) || record->compression.state != CompressionState::pending) {
    return fail(errors::capture_state_changed);
  }
  auto folder = resolve_capture_dir(store, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::filesystem::path wav_path = *folder / "audio.wav";
  if (auto regular = ensure_regular_file(wav_path); !regular) return std::unexpected(std::move(regular.error()));
  // The temporary name first: without a random source the record stays
  // pending rather than marked for a run that cannot start.
  auto token = uuid_v4();
  if (!token) return fail(errors::native_state_unavailable);
  record->compression = CaptureCompression{.state = CompressionState::encoding, .error = std::nullopt};
  auto saved = save_capture(store, std::move(*record));
  if (!saved) return std::unexpected(std::move(saved.error()));
  return MarkedForEncoding{std::move(*saved), std::move(wav_path),
                           *folder / temporary_file_name(kOptimizedAudioFile, *token)};
}

}  // namespace

Result<void> compress_capture(const CaptureManifest& snapshot, CaptureStore& store,
                              const std::filesystem::path& wav_path, const std::filesystem::path& temporary_path,
                              const CaptureOwner& owner, std::string_view id, const OptimizationSeams& seams) {
  const std::uint64_t needed = needed_bytes(snapshot.durationMs);
  auto available = seams.available_bytes(store.captures_dir());
  if (!available) return std::unexpected(std::move(available.error()));
  if (*available < needed) return fail(audio_errors::compression_failed);

  auto asset = encode_wav_to_ogg_opus(wav_path, temporary_path, snapshot, seams.encoder);
  if (!asset) return std::unexpected(std::move(asset.error()));
  if (seams.after_encode) seams.after_encode();
  return install_optimized(snapshot, store, temporary_path, owner, id, std::move(*asset));
}

Result<void> mark_compression_failed(CaptureStore& store, const CaptureOwner& owner, std::string_view id) {
  auto operation = store.begin_operation();
  if (!operation) return std::unexpected(std::move(operation.error()));
  auto record = find_owned_capture(store, owner, id);
  if (!record) return std::unexpected(std::move(record.error()));
  if (upload_begun(*record) || record->compression.state != CompressionState::encoding) return {};
  record->compression = CaptureCompression{.state = CompressionState::failed,
                                           .error = std::string(audio_errors::compression_failed.message)};
  auto saved = save_capture(store, std::move(*record));
  if (!saved) return std::unexpected(std::move(saved.error()));
  return {};
}

Result<void> compress_capture_worker(CaptureStore& store, const CaptureOwner& owner, std::string_view id,
                                     const OptimizationSeams& seams) {
  if (!store.begin_compression()) return fail(audio_errors::compression_busy);
  const CompressionTurn turn(store);

  auto marked = mark_encoding(store, owner, id);
  if (!marked) return std::unexpected(std::move(marked.error()));
  TemporaryRemoval removal(marked->temporary_path);
  auto result = compress_capture(marked->snapshot, store, marked->wav_path, marked->temporary_path, owner, id, seams);
  if (result) {
    removal.disarm();
    return result;
  }
  ::unlink(marked->temporary_path.c_str());
  removal.disarm();
  (void)mark_compression_failed(store, owner, id);
  return result;
}

}  // namespace lumivare::capture
