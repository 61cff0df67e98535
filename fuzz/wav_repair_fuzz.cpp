// An interrupted recording's audio.wav as start-up recovery settles it:
// its sample rate read when the record never learnt it, the header
// repaired to the file's length, then the file's digest. A repaired file
// is the canonical header with sizes that match its even length.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "capture/store/capture_files.hpp"
#include "capture/store/wav_header.hpp"
#include "fuzz_check.hpp"

using namespace lumivare;
using namespace lumivare::capture;

namespace {

const std::filesystem::path& audio_path() {
  static const std::filesystem::path path = [] {
    // Memory-backed where the system has it: the repair flushes to disk.
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    static std::string folder = std::string(base) + "/lumivare-wav-fuzz-XXXXXX";
    fuzz::check(::mkdtemp(folder.data()) != nullptr, "no folder for the input");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    return std::filesystem::path(folder) / "audio.wav";
  }();
  return path;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::string bytes(std::filesystem::file_size(path), '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  fuzz::check(fd >= 0 && ::read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
              "the repaired file could not be read");
  ::close(fd);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& path = audio_path();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  fuzz::check(fd >= 0 && ::write(fd, data, size) == static_cast<ssize_t>(size), "the input could not be written");
  ::close(fd);

  // A record of 0 Hz learns the rate from the file first; a record that
  // knows one (any number its manifest held) gives it as it is.
  std::uint32_t rate = 0;
  if (auto read = check_recovered_wav(path)) {
    rate = *read;
    fuzz::check(rate >= 8000 && rate <= 96000, "a rate out of range was accepted");
  } else if (size >= 28) {
    rate = u32_at(std::string(fuzz::as_text(data, 28)), 24);
  }
  auto repaired = repair_wav_header(path, rate);
  if (!repaired) return 0;
  const std::string bytes = file_bytes(path);
  fuzz::check(bytes.size() == repaired->bytes && bytes.size() >= kWavHeaderBytes && bytes.size() % 2 == 0,
              "the repaired length is not the file's");
  fuzz::check(repaired->frames == (bytes.size() - kWavHeaderBytes) / 2, "the frames are not the file's");
  fuzz::check(u32_at(bytes, 4) == bytes.size() - 8 && u32_at(bytes, 40) == bytes.size() - kWavHeaderBytes,
              "the repaired sizes do not match the file");
  fuzz::check(sha256_file_hex(path).has_value(), "the repaired file cannot be hashed");
  return 0;
}
