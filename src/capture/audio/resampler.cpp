/*
 * Wraps one libsoxr stream that keeps its filter history between calls, so chunks must be passed
 * in order and one object serves one recording. Creation fixes the chunk size and works out the
 * output room that each call then insists on.
 */
#include "capture/audio/resampler.hpp"

#include <soxr.h>

namespace lumivare::capture {

void Resampler::Delete::operator()(soxr* resampler) const noexcept { soxr_delete(resampler); }

std::optional<Resampler> Resampler::create(std::uint32_t input_rate, std::uint32_t output_rate,
                                           std::size_t input_chunk) {
  if (input_rate == 0 || output_rate == 0 || input_chunk == 0) return std::nullopt;
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t resampler = soxr_create(input_rate, output_rate, 1, &error, &io, &quality, &runtime);
  if (error != nullptr || resampler == nullptr) {
    if (resampler != nullptr) soxr_delete(resampler);
    return std::nullopt;
  }
  // One chunk's share of output, twice over plus a margin: libsoxr may hand
  // out what it held back from an earlier chunk together with this one's.
  const std::uint64_t share = (static_cast<std::uint64_t>(input_chunk) * output_rate + input_rate - 1) / input_rate;
  // The share is rounded up: 1,024 frames from 44,100 to 48,000 Hz are 1,114.6, so 1,115, and the
  // bound becomes 3,254.
  const std::uint64_t max_output = 2 * share + 1024;
  return Resampler(resampler, input_chunk, static_cast<std::size_t>(max_output));
}

std::optional<std::size_t> Resampler::process(std::span<const float> input, std::span<float> output) {
  if (input.size() < input_chunk_ || output.size() < max_output_) return std::nullopt;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  const soxr_error_t error =
      soxr_process(resampler_.get(), input.data(), input_chunk_, &consumed, output.data(), max_output_, &produced);
  // Input left unconsumed counts as a failure, since the caller is not told of it and those frames
  // would be lost. Zero frames produced is a valid result.
  if (error != nullptr || consumed != input_chunk_) return std::nullopt;
  return produced;
}

}  // namespace lumivare::capture
