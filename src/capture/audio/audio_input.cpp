/*
 * Works out the width of a sample, the kind of an errno and the configuration picked from a
 * device's ranges, each from its arguments alone, with no shared state.
 */
#include "capture/audio/audio_input.hpp"

#include <cerrno>
#include <cstdlib>

namespace lumivare::capture {

std::size_t sample_format_bytes(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::s8:
    case SampleFormat::u8:
    case SampleFormat::dsd8:
      return 1;
    case SampleFormat::s16:
    case SampleFormat::u16:
    case SampleFormat::dsd16:
      return 2;
    case SampleFormat::s24:  // 24 bits in 32, as ALSA's S24_LE
    case SampleFormat::u24:
    case SampleFormat::s32:
    case SampleFormat::u32:
    case SampleFormat::f32:
    case SampleFormat::dsd32:
      return 4;
    case SampleFormat::s64:
    case SampleFormat::u64:
    case SampleFormat::f64:
      return 8;
  }
  // Reached only by a value outside the enum. With no default label, the compiler can warn when a
  // new format lacks a width.
  return 0;
}

AudioErrorKind audio_error_kind_from_errno(int error) noexcept {
  // ALSA returns negative errno values; dropping the sign lets -16 and 16 (EBUSY) both give busy.
  switch (std::abs(error)) {
    case EAGAIN:
    case EBUSY:
      return AudioErrorKind::busy;
    case ENOENT:
    case ENODEV:
    case 524:  // the kernel's ENOTSUPP: the card has gone
      return AudioErrorKind::device_not_available;
    case EPERM:
    case EACCES:
      return AudioErrorKind::permission_denied;
    case EINVAL:
      return AudioErrorKind::unsupported_configuration;
    case ENOSYS:
      return AudioErrorKind::unsupported_operation;
    case EPIPE:
      return AudioErrorKind::overrun;
    default:
      return AudioErrorKind::backend;
  }
}

AudioResult<StreamConfig> default_config_from_ranges(const std::vector<AudioConfigRange>& ranges) {
  if (ranges.empty()) return std::unexpected(AudioLayerError{AudioErrorKind::unsupported_configuration, "no range"});
  const AudioConfigRange& preferred = ranges.front();
  const auto allows = [&](std::uint32_t rate) { return preferred.minRate <= rate && rate <= preferred.maxRate; };
  // Only the first range counts, even if a later one allows 48000. For example, 8000 to 96000
  // gives 48000, 8000 to 44100 gives 44100, and 8000 to 16000 gives 16000.
  const std::uint32_t rate = allows(48'000) ? 48'000 : allows(44'100) ? 44'100 : preferred.maxRate;
  return StreamConfig{rate, preferred.channels, preferred.format};
}

}  // namespace lumivare::capture
