// A recording's audio.wav as the optimization reads it: the header through
// the hashing reader and its buffer, then every declared sample of a
// 16-bit mono PCM file, then the rest of the file into the digest. The
// same bytes through a buffer of a few bytes must read alike, so that the
// refills a large file meets are exercised by small inputs too.

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "capture/audio/wav_reader.hpp"
#include "fuzz_check.hpp"

using namespace lumivare;
using namespace lumivare::capture;

namespace {

struct Outcome {
  bool header = false;
  WavFormat format;
  std::uint64_t frames = 0;
  std::optional<bool> samples_complete;
  std::string samples_digest;
  bool drained = false;
  std::uint64_t total = 0;
  std::string file_digest;

  friend bool operator==(const Outcome& a, const Outcome& b) {
    return a.header == b.header && a.format.formatTag == b.format.formatTag && a.format.channels == b.format.channels &&
           a.format.sampleRate == b.format.sampleRate && a.format.bitsPerSample == b.format.bitsPerSample &&
           a.format.dataBytes == b.format.dataBytes && a.frames == b.frames &&
           a.samples_complete == b.samples_complete && a.samples_digest == b.samples_digest && a.drained == b.drained &&
           a.total == b.total && a.file_digest == b.file_digest;
  }
};

// One descriptor for every input, rewritten each time.
int input_file() {
  static const int fd = ::memfd_create("wav-input", MFD_CLOEXEC);
  return fd;
}

Outcome read_wav(int fd, std::size_t capacity) {
  Outcome outcome;
  ::lseek(fd, 0, SEEK_SET);
  HashingReader hashing(fd);
  BufferedReader buffered([&hashing](std::span<std::byte> out) { return hashing.read(out); }, capacity);
  auto wav = WavReader::read_header(buffered);
  if (wav) {
    outcome.header = true;
    outcome.format = wav->format();
    outcome.frames = wav->frames();
    const WavFormat& format = wav->format();
    if (format.channels == 1 && format.bitsPerSample == 16 && format.formatTag == 1) {
      Sha256 samples_digest;
      std::array<std::int16_t, 960> samples{};
      for (;;) {
        auto got = wav->read_samples(samples);
        if (!got) {
          outcome.samples_complete = false;
          break;
        }
        if (*got == 0) {
          outcome.samples_complete = wav->at_end();
          break;
        }
        samples_digest.update(std::as_bytes(std::span(samples).first(*got)));
      }
      outcome.samples_digest = samples_digest.finish_hex();
    }
  }
  outcome.drained = buffered.drain();
  outcome.total = hashing.total();
  outcome.file_digest = hashing.finish_hex();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = input_file();
  fuzz::check(fd >= 0, "no memory file");
  fuzz::check(::ftruncate(fd, 0) == 0 && ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size),
              "the input could not be written");
  const Outcome whole = read_wav(fd, BufferedReader::kDefaultCapacity);
  // Read to the end, the digest covers every byte of the file.
  fuzz::check(whole.drained && whole.total == size, "the file was not read to its end");
  const std::size_t small = 1 + (size == 0 ? 0 : data[size - 1] % 13);
  fuzz::check(read_wav(fd, small) == whole, "a smaller buffer reads the file differently");
  return 0;
}
