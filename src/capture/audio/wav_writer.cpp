/*
 * Writes 16-bit samples to a WAV file through a memory buffer. A writer comes from create or
 * append, takes samples, and puts them at the file offset that data_bytes_ gives. flush writes the
 * buffer out and then the sizes in the header; finalize does the same and closes the file.
 * Destruction without finalize still tries to save what is buffered, unless abandon came first.
 */
#include "capture/audio/wav_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/errors.hpp"
#include "base/fd_io.hpp"
#include "base/pass_on.hpp"
#include "capture/store/capture_files.hpp"
#include "capture/store/wav_header.hpp"

namespace lumivare::capture {
namespace {}  // namespace

WavWriter::WavWriter(UniqueFd file, std::uint64_t data_bytes, std::size_t buffer_bytes)
    : file_(std::move(file)), data_bytes_(data_bytes), buffer_limit_(buffer_bytes) {
  buffer_.reserve(buffer_bytes);
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, std::uint32_t rate) {
  UniqueFd file;
  // O_EXCL makes an existing file an error instead of overwriting it, and O_NOFOLLOW refuses a
  // symbolic link as the last part of the path. Only an interrupted open is retried.
  do {
    file.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  } while (!file && errno == EINTR);
  if (!file) return storage_failure();
  const auto header = encode_wav_header(rate);
  if (pwrite_all(file.get(), header.data(), header.size(), 0) != header.size()) return storage_failure();
  return WavWriter(std::move(file), 0, kNewWavBufferBytes);
}

// Needs a whole header with both tags and a channel count other than 0. New samples go after the
// data that the file's size implies, not the size the header declares.
Result<WavWriter> WavWriter::append(const std::filesystem::path& path) {
  std::uint64_t size = 0;
  auto file = open_regular_file(path, O_RDWR, size);
  if (!file) return pass_on(file);
  std::array<unsigned char, kWavHeaderBytes> header{};
  if (size < kWavHeaderBytes || !pread_exact(file->get(), header.data(), header.size(), 0)) return storage_failure();
  const bool tagged = std::memcmp(header.data(), "RIFF", 4) == 0 && std::memcmp(header.data() + 8, "WAVE", 4) == 0;
  const unsigned channels = header[22] | (header[23] << 8);
  if (!tagged || channels == 0) return storage_failure();
  // The repaired file holds whole samples; a stray odd byte would be
  // overwritten by the next sample rather than shift every one after it.
  const std::uint64_t data = (size - kWavHeaderBytes) & ~std::uint64_t{1};
  return WavWriter(std::move(*file), data, kAppendWavBufferBytes);
}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    // Saves this writer's own buffered samples and sizes before its file is replaced.
    close_quietly();
    file_ = std::move(other.file_);
    data_bytes_ = other.data_bytes_;
    buffer_ = std::move(other.buffer_);
    buffer_limit_ = other.buffer_limit_;
  }
  return *this;
}

WavWriter::~WavWriter() { close_quietly(); }

// Does what flush does but ignores failures, since a destructor cannot report them. The buffer
// goes first because writing it changes data_bytes_. With no file open it does nothing, so it may
// run again.
void WavWriter::close_quietly() noexcept {
  if (!file_) return;
  write_out();
  write_wav_sizes(file_.get(), data_bytes_);
  file_.reset();
}

// The buffer is emptied even when the write falls short, so unwritten samples are dropped, not
// retried.
bool WavWriter::write_out() noexcept {
  if (buffer_.empty()) return true;
  const std::size_t put =
      pwrite_all(file_.get(), buffer_.data(), buffer_.size(), static_cast<off_t>(kWavHeaderBytes + data_bytes_));
  // Whole samples count; a torn last sample is left out of the sizes.
  data_bytes_ += put & ~std::size_t{1};
  const bool complete = put == buffer_.size();
  buffer_.clear();
  return complete;
}

Result<void> WavWriter::write_samples(std::span<const std::int16_t> samples) {
  if (!file_) return storage_failure();
  for (const std::int16_t sample : samples) {
    // Makes room before a sample is added, so both its bytes go out in the same write. On failure
    // the rest of `samples` is not taken.
    if (buffer_.size() + 2 > buffer_limit_ && !write_out()) return storage_failure();
    const auto value = static_cast<std::uint16_t>(sample);
    buffer_.push_back(static_cast<unsigned char>(value & 0xff));
    buffer_.push_back(static_cast<unsigned char>(value >> 8));
  }
  return {};
}

Result<void> WavWriter::flush() {
  if (!file_) return storage_failure();
  if (!write_out()) return storage_failure();
  // Sizes come after the samples, so the header is not raised to cover data that failed to be
  // written.
  if (!write_wav_sizes(file_.get(), data_bytes_)) return storage_failure();
  return {};
}

Result<void> WavWriter::finalize() {
  auto flushed = flush();
  if (!flushed) {
    // Closes the file here too, so the writer holds no file whichever way finalize ends.
    close_quietly();
    return flushed;
  }
  if (!file_.close()) return storage_failure();
  return {};
}

// Drops the buffered samples and leaves the header's sizes as they were. With the file gone, the
// destructor writes nothing.
void WavWriter::abandon() noexcept {
  buffer_.clear();
  file_.reset();
}

}  // namespace lumivare::capture
