#include "capture/audio/ogg_opus_encoder.hpp"

#include <fcntl.h>
#include <opus/opus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/crypto.hpp"
#include "base/pass_on.hpp"
#include "base/unique_fd.hpp"
#include "capture/audio/audio_errors.hpp"
#include "capture/audio/ogg_page_writer.hpp"
#include "capture/audio/opus_verification.hpp"
#include "capture/audio/packet_verifier_thread.hpp"
#include "capture/audio/resampler.hpp"
#include "capture/audio/wav_reader.hpp"
#include "capture/store/capture_files.hpp"

namespace lumivare::capture {
namespace {

constexpr std::string_view kOpusVendor = "Lumivare libopus 1.6.1";
constexpr std::uint32_t kLowestRate = 8'000;
constexpr std::uint32_t kHighestRate = 96'000;
constexpr std::size_t kResamplerChunk = 1024;
constexpr std::size_t kLargestResamplerChunk = 192'000;
// Zero chunks that may be fed after the input to bring out the filter's
// held-back tail.
constexpr unsigned kMaxIdleChunks = 8;
// A page ends after this many audio packets.
constexpr std::uint64_t kPacketsPerPage = 50;
constexpr std::size_t kSampleBatch = 4096;

auto compression_failure() { return fail(audio_errors::compression_failed); }

// The temporary file is removed on every path but success.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  void keep() noexcept { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

// write_limited_output: the temporary file with a count of what was written.
class LimitedOutput {
 public:
  LimitedOutput(UniqueFd file, std::uint64_t cap) : file_(std::move(file)), cap_(cap) {}

  // The whole buffer, or nothing when it would pass the cap ("optimized
  // audio size limit") or the write fails.
  bool write(const unsigned char* data, std::size_t length) {
    const std::uint64_t after = length > UINT64_MAX - written_ ? UINT64_MAX : written_ + length;
    if (after > cap_) return false;
    while (length > 0) {
      const ssize_t done = ::write(file_.get(), data, length);
      if (done < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += done;
      length -= static_cast<std::size_t>(done);
      written_ += static_cast<std::uint64_t>(done);
    }
    return true;
  }

  bool sync_and_close() { return ::fsync(file_.get()) == 0 && file_.close(); }

 private:
  UniqueFd file_;
  std::uint64_t cap_;
  std::uint64_t written_ = 0;
};

struct EncoderDelete {
  void operator()(OpusEncoder* encoder) const noexcept { opus_encoder_destroy(encoder); }
};

// The packet stage of one run.
struct OpusStreamWriter {
  std::unique_ptr<OpusEncoder, EncoderDelete> encoder;
  std::uint8_t channels = 1;
  OggPageWriter* packets_out = nullptr;
  std::array<float, kOpusFrameSamples> frame{};
  std::size_t fill = 0;
  std::uint64_t granule = 0;
  std::uint64_t total = 0;
  std::uint64_t packets = 0;
  std::uint32_t serial = 0;
  std::uint16_t pre_skip = 0;
  bool ended = false;
  std::array<unsigned char, kMaxOpusPacketBytes> packet{};
};

// The encoder with its settings applied, and its look-ahead as pre-skip.
bool create_encoder(OpusStreamWriter& writer) {
  int error = OPUS_OK;
  writer.encoder.reset(
      opus_encoder_create(static_cast<opus_int32>(kOpusSampleRate), writer.channels, OPUS_APPLICATION_AUDIO, &error));
  if (error != OPUS_OK || !writer.encoder) return false;
  OpusEncoder* encoder = writer.encoder.get();
  if (opus_encoder_ctl(encoder, OPUS_SET_BITRATE(48'000)) < 0 || opus_encoder_ctl(encoder, OPUS_SET_VBR(1)) < 0 ||
      opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(5)) < 0 ||
      opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)) < 0 ||
      opus_encoder_ctl(encoder, OPUS_SET_DTX(0)) < 0 || opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(0)) < 0) {
    return false;
  }
  opus_int32 lookahead = 0;
  if (opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead)) < 0) return false;
  if (lookahead < 0 || lookahead > UINT16_MAX) return false;
  writer.pre_skip = static_cast<std::uint16_t>(lookahead);
  return true;
}

void put_u16(std::vector<unsigned char>& out, std::uint16_t value) {
  out.push_back(static_cast<unsigned char>(value & 0xFF));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

void put_u32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
}

void write_opus_vendor(std::vector<unsigned char>& out) {
  put_u32(out, static_cast<std::uint32_t>(kOpusVendor.size()));
  out.insert(out.end(), kOpusVendor.begin(), kOpusVendor.end());
}

bool write_header_pages(OggPageWriter& packets_out, const OpusStreamWriter& writer, std::uint32_t input_rate) {
  std::vector<unsigned char> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
  put_u16(head, writer.pre_skip);
  put_u32(head, input_rate);
  put_u16(head, 0);   // output gain
  head.push_back(0);  // channel mapping family
  std::vector<unsigned char> tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  write_opus_vendor(tags);
  put_u32(tags, 0);  // no user comments
  return packets_out.write(head, 0, true, false) && packets_out.write(tags, 0, true, false);
}

bool push_opus_sample(OpusStreamWriter& writer, float sample) {
  if (writer.ended) return false;
  writer.frame[writer.fill++] = std::isfinite(sample) ? std::clamp(sample, -1.0F, 1.0F) : 0.0F;
  if (writer.fill < kOpusFrameSamples) return true;
  writer.packet.fill(0);
  const opus_int32 length = opus_encode_float(writer.encoder.get(), writer.frame.data(),
                                              static_cast<int>(kOpusFrameSamples / writer.channels),
                                              writer.packet.data(), static_cast<opus_int32>(kMaxOpusPacketBytes));
  if (length < 1 || static_cast<std::size_t>(length) > kMaxOpusPacketBytes) return false;
  writer.granule += kOpusFrameSamples;
  ++writer.packets;
  const std::uint64_t final_granule = writer.pre_skip + writer.total;
  bool written = false;
  if (writer.granule < final_granule) {
    written = writer.packets_out->write(std::span(writer.packet).first(static_cast<std::size_t>(length)),
                                        writer.granule, writer.packets % kPacketsPerPage == 0, false);
  } else {
    written = writer.packets_out->write(std::span(writer.packet).first(static_cast<std::size_t>(length)), final_granule,
                                        true, true);
    writer.ended = true;
  }
  if (!written) return false;
  writer.frame.fill(0.0F);
  writer.fill = 0;
  return true;
}

// Pads with silence until the encoder's look-ahead has left it, so the last
// packet carries the end of the stream.
bool finish_opus_stream(OpusStreamWriter& writer, LimitedOutput& output) {
  while (writer.granule < writer.pre_skip + writer.total) {
    if (!push_opus_sample(writer, 0.0F)) return false;
  }
  if (writer.fill != 0 || !writer.ended) return false;
  const bool flushed = output.sync_and_close();
  writer.encoder.reset();
  return flushed;
}

constexpr float kSampleScale = 1.0F / 32768.0F;

// 48 kHz input goes to the encoder as it is read.
bool feed_direct(WavReader& wav, OpusStreamWriter& writer) {
  std::array<std::int16_t, kSampleBatch> samples{};
  for (;;) {
    auto got = wav.read_samples(samples);
    if (!got) return false;
    if (*got == 0) return true;
    for (std::size_t i = 0; i < *got; ++i) {
      if (!push_opus_sample(writer, static_cast<float>(samples[i]) * kSampleScale)) return false;
    }
  }
}

// Other rates go through the resampler in fixed chunks, zero-padded at the
// end, until exactly `total` samples at 48 kHz have come out.
bool feed_resampled(WavReader& wav, OpusStreamWriter& writer, std::uint32_t rate) {
  auto resampler = Resampler::create(rate, kOpusSampleRate, kResamplerChunk);
  if (!resampler) return false;
  const std::size_t max_input = resampler->input_chunk();
  const std::size_t max_output = resampler->max_output();
  if (max_input < 1 || max_input > kLargestResamplerChunk || max_output < 1 || max_output > kLargestResamplerChunk) {
    return false;
  }
  std::vector<float> input(max_input);
  std::vector<float> output(max_output);
  std::vector<std::int16_t> samples(max_input);

  std::uint64_t skip = resampler->output_delay();
  std::uint64_t emitted = 0;
  std::uint64_t remaining = wav.frames();
  unsigned idle = 0;
  while (emitted < writer.total) {
    const std::size_t want = resampler->input_chunk();
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(want, remaining));
    std::fill(input.begin(), input.end(), 0.0F);
    std::size_t read = 0;
    while (read < take) {
      auto got = wav.read_samples(std::span(samples).subspan(read, take - read));
      if (!got || *got == 0) return false;
      read += *got;
    }
    for (std::size_t i = 0; i < take; ++i) input[i] = static_cast<float>(samples[i]) * kSampleScale;
    auto produced = resampler->process(input, output);
    if (!produced) return false;
    const std::uint64_t drop = std::min<std::uint64_t>(*produced, skip);
    const std::uint64_t use = std::min<std::uint64_t>(*produced - drop, writer.total - emitted);
    for (std::uint64_t i = drop; i < drop + use; ++i) {
      if (!push_opus_sample(writer, output[static_cast<std::size_t>(i)])) return false;
    }
    if (take == 0 && ++idle >= kMaxIdleChunks + 1) return false;
    remaining -= take;
    skip -= drop;
    emitted += use;
  }
  return remaining == 0;
}

// The serial number: the first four bytes of a new version-4 UUID (its
// first eight hexadecimal digits), read little-endian.
std::optional<std::uint32_t> new_stream_serial() {
  auto id = uuid_v4();
  if (!id) return std::nullopt;
  const auto digit = [](char c) -> std::uint32_t {
    return c <= '9' ? static_cast<std::uint32_t>(c - '0') : static_cast<std::uint32_t>(c - 'a' + 10);
  };
  std::uint32_t serial = 0;
  for (std::size_t byte = 0; byte < 4; ++byte) {
    const std::uint32_t value = (digit((*id)[2 * byte]) << 4) | digit((*id)[2 * byte + 1]);
    serial |= value << (8 * byte);
  }
  return serial;
}

}  // namespace

Result<CaptureAsset> encode_wav_to_ogg_opus(const std::filesystem::path& wav_path,
                                            const std::filesystem::path& temporary_path,
                                            const CaptureManifest& snapshot, const EncoderLimits& limits) {
  // The WAV, whose size must be what the record says.
  std::uint64_t wav_size = 0;
  auto wav_file = open_regular_file(wav_path, O_RDONLY, wav_size);
  if (!wav_file || wav_size != snapshot.sizeBytes) return compression_failure();

  // The temporary file, new; from here on every failure removes it.
  UniqueFd created(::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!created) return compression_failure();
  TemporaryFile temporary(temporary_path);
  LimitedOutput output(std::move(created), limits.max_output_bytes);

  // The header through the hashing reader: 16-bit mono integer
  // samples at the record's rate, of the record's duration.
  HashingReader hashing(wav_file->get());
  BufferedReader buffered([&hashing](std::span<std::byte> out) { return hashing.read(out); });
  auto wav = WavReader::read_header(buffered);
  if (!wav) return compression_failure();
  const WavFormat& format = wav->format();
  const std::uint32_t rate = format.sampleRate;
  if (format.channels != 1 || format.bitsPerSample != 16 || format.formatTag != 1 || rate < kLowestRate ||
      rate > kHighestRate || rate != snapshot.sampleRate) {
    return compression_failure();
  }
  const std::uint64_t frames = wav->frames();
  if (frames * 1000 / rate != snapshot.durationMs) return compression_failure();

  // The 48 kHz length, rounded up.
  const std::uint64_t total = (frames * kOpusSampleRate + rate - 1) / rate;
  if (total < 1 || total > kMaxOpusStreamSamples) return compression_failure();

  // The encoder and the two header pages.
  OpusStreamWriter writer;
  writer.total = total;
  if (!create_encoder(writer)) return compression_failure();
  auto serial = new_stream_serial();
  if (!serial) return compression_failure();
  writer.serial = *serial;
  // The packets are decoded back beside the encoding: each page goes to
  // the verifier once it is in the file.
  PacketVerifierThread verifier(total);
  OggPageWriter packets_out(writer.serial, [&output, &verifier](std::span<const unsigned char> bytes) {
    return output.write(bytes.data(), bytes.size()) && verifier.hand_over(bytes);
  });
  if (!packets_out.ready()) return compression_failure();
  writer.packets_out = &packets_out;
  if (!write_header_pages(packets_out, writer, rate)) return compression_failure();

  // Every sample, then the end of the declared data.
  const bool fed = rate == kOpusSampleRate ? feed_direct(*wav, writer) : feed_resampled(*wav, writer, rate);
  if (!fed || !wav->at_end()) return compression_failure();

  // The rest of the file into the digest; size and digest must match.
  if (!buffered.drain() || hashing.total() != snapshot.sizeBytes || !snapshot.mediaSha256 ||
      hashing.finish_hex() != *snapshot.mediaSha256) {
    return compression_failure();
  }

  // The last packets, the file flushed; both verifications:
  // the page structure read from the file, the packets as decoded beside.
  if (!finish_opus_stream(writer, output)) return compression_failure();
  wav_file->reset();
  const std::optional<std::string> decoded = verifier.finish();
  if (!decoded || !verify_ogg_pages(temporary_path, limits.max_output_bytes)) return compression_failure();

  // The asset of the verified file. Its digest must be the one of the
  // bytes the verifier decoded, so what was proven is what the file holds.
  struct stat info {};
  if (::stat(temporary_path.c_str(), &info) != 0) return compression_failure();
  auto digest = sha256_file_hex(temporary_path);
  if (!digest) return pass_on(digest);
  if (*digest != *decoded) return compression_failure();
  temporary.keep();
  return CaptureAsset{.format = AssetFormat::ogg_opus,
                      .fileName = "audio.opus",
                      .contentType = "audio/ogg",
                      .sizeBytes = static_cast<std::uint64_t>(info.st_size),
                      .sha256 = std::move(*digest),
                      .sampleRate = kOpusSampleRate,
                      .channels = 1,
                      .durationMs = snapshot.durationMs};
}

}  // namespace lumivare::capture
