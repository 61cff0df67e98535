#pragma once
// A small adapter over libsoxr (high quality, 32-bit float, one channel) for
// the optimizer: the input is handed over in chunks of one fixed size, a
// short last chunk padded with zeros by the caller, and the caller cuts the
// output at the length it wants.
//
// libsoxr already removes its own filter delay from what it hands out (input
// sample n comes out at n x output rate / input rate), so the adapter
// reports an output delay of 0. soxr_delay() counts samples that are still
// held back inside the filter, which the zero chunks bring out; it is not a
// delay to drop.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

struct soxr;

namespace lumivare::capture {

class Resampler {
 public:
  // Nothing when libsoxr refuses the rates. `input_chunk` frames go in with
  // every call.
  static std::optional<Resampler> create(std::uint32_t input_rate, std::uint32_t output_rate, std::size_t input_chunk);

  // The frames each process() call takes, and the most it gives back.
  std::size_t input_chunk() const noexcept { return input_chunk_; }
  std::size_t max_output() const noexcept { return max_output_; }
  std::size_t output_delay() const noexcept { return 0; }

  // Resamples exactly input_chunk() frames of `input` into `output` (at
  // least max_output() frames long); the number of frames written, or
  // nothing on a libsoxr error.
  std::optional<std::size_t> process(std::span<const float> input, std::span<float> output);

 private:
  struct Delete {
    void operator()(soxr* resampler) const noexcept;
  };
  Resampler(soxr* resampler, std::size_t input_chunk, std::size_t max_output) noexcept
      : resampler_(resampler), input_chunk_(input_chunk), max_output_(max_output) {}

  std::unique_ptr<soxr, Delete> resampler_;
  std::size_t input_chunk_;
  std::size_t max_output_;
};

}  // namespace lumivare::capture
