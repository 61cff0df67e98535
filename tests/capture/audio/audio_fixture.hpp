#pragma once
// Recordings for the optimizer's tests: speech-like 16-bit mono WAV files
// with the canonical 44-byte header the audio writer produces, the record
// that describes them, and readers for what the encoder wrote.

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "../store/store_test_support.hpp"
#include "base/crypto.hpp"
#include "capture/store/capture_types.hpp"

namespace lumivare::capture::testing {

// A voiced, slowly modulated signal below 3.4 kHz, so every rate from 8 kHz
// up carries it; a pure function of time, so a 48 kHz reference of the same
// sound can be computed.
inline double speech_like(double seconds) {
  const double envelope = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 3.1 * seconds);
  const double voice = 0.5 * std::sin(2 * std::numbers::pi * 180 * seconds) +
                       0.3 * std::sin(2 * std::numbers::pi * 730 * seconds + 0.4) +
                       0.2 * std::sin(2 * std::numbers::pi * 2310 * seconds + 1.1);
  return 0.6 * envelope * voice;
}

inline std::vector<std::int16_t> speech_samples(std::uint64_t frames, std::uint32_t rate) {
  std::vector<std::int16_t> out(frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(speech_like(static_cast<double>(i) / rate) * 32767.0));
  }
  return out;
}

// The header as the writer leaves a finished recording, the samples, and
// any extra bytes after the data chunk.
inline std::string wav_file_bytes(std::uint32_t rate, const std::vector<std::int16_t>& samples,
                                  std::string_view trailing = {}) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out = wav_header(WavFormat{.rate = rate,
                                         .riff_size = static_cast<std::uint32_t>(36 + data_bytes + trailing.size()),
                                         .data_size = data_bytes});
  out.append(reinterpret_cast<const char*>(samples.data()), data_bytes);
  out += trailing;
  return out;
}

// The record that matches a WAV file's bytes.
inline CaptureManifest record_for_wav(const std::string& bytes, std::uint32_t rate, std::uint64_t frames) {
  CaptureManifest record = new_record(new_id());
  record.state = "saved_local";
  record.sampleRate = rate;
  record.sizeBytes = bytes.size();
  record.durationMs = frames * 1000 / rate;
  record.mediaSha256 = sha256_hex(bytes);
  return record;
}

// The output of a shell command and its exit status.
struct CommandRun {
  int status = -1;
  std::string output;
};

inline CommandRun run_command(const std::string& command) {
  CommandRun run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, got);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// One Ogg page as read back from a file.
struct OggPageView {
  std::size_t offset = 0;
  std::uint8_t flags = 0;
  std::int64_t granule = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  std::vector<std::uint8_t> lacing;
  std::size_t size = 0;  // header, segment table and body
};

inline std::vector<OggPageView> read_pages(const std::string& file) {
  std::vector<OggPageView> pages;
  std::size_t at = 0;
  while (at + 27 <= file.size() && file.compare(at, 4, "OggS") == 0) {
    OggPageView page;
    page.offset = at;
    page.flags = static_cast<std::uint8_t>(file[at + 5]);
    std::uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = (granule << 8) | static_cast<unsigned char>(file[at + 6 + i]);
    page.granule = static_cast<std::int64_t>(granule);
    page.serial = u32_at(file, at + 14);
    page.sequence = u32_at(file, at + 18);
    const auto segments = static_cast<unsigned char>(file[at + 26]);
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) {
      page.lacing.push_back(static_cast<std::uint8_t>(file[at + 27 + i]));
      body += page.lacing.back();
    }
    page.size = 27 + segments + body;
    pages.push_back(page);
    at += page.size;
  }
  return pages;
}

// The CRC of an Ogg page (polynomial 0x04c11db7, no reflection), written
// into the page so that a hand-edited page passes libogg's check.
inline void fix_page_crc(std::string& file, const OggPageView& page) {
  for (int i = 0; i < 4; ++i) file[page.offset + 22 + static_cast<std::size_t>(i)] = 0;
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < page.size; ++i) {
    crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(file[page.offset + i])) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000U) != 0 ? (crc << 1) ^ 0x04c11db7U : crc << 1;
  }
  for (int i = 0; i < 4; ++i) file[page.offset + 22 + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (8 * i));
}

}  // namespace lumivare::capture::testing
