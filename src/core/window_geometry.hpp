#pragma once
// Sizing and placing the companion window, in physical pixels.
//
// The window is 412 x 700 logical pixels (412 x 128 compact), scaled by the
// monitor's scale factor, kept inside the monitor's work area with a margin
// of 12 logical pixels, and made non-resizable by setting its minimum and
// maximum size to its size. The arithmetic is a pure function
// (plan_companion_geometry); fit_companion_window drives a window through
// the shell's window operations, which take and give physical pixels (the
// shell converts to and from the toolkit's logical pixels).

#include <cstdint>
#include <optional>

#include "base/command_error.hpp"
#include "shell/app_handle.hpp"

namespace lumivare {

inline constexpr std::uint32_t kCompanionWidth = 412;
inline constexpr std::uint32_t kCompanionHeight = 700;
inline constexpr std::uint32_t kCompanionCompactHeight = 128;
inline constexpr std::uint32_t kCompanionMargin = 12;

using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalRect;
using shell::PhysicalSize;

// v rounded to the nearest integer, halves away from zero, saturated to
// 0 ... 4,294,967,295 (NaN gives 0).
std::uint32_t round_saturating_u32(double value) noexcept;

struct CompanionGeometry {
  PhysicalSize size;
  // Where the window must stand, when a monitor was found; without one the
  // position is left alone.
  std::optional<PhysicalPosition> position;
};

// The size and place of the window. `monitor`: the window's current monitor,
// else the primary one, else none. `window_scale`: the window's own scale
// factor (used only without a monitor). `outer_position`: where the window
// stands now, if that can be read.
CompanionGeometry plan_companion_geometry(bool compact, const std::optional<Monitor>& monitor,
                                          std::optional<double> window_scale,
                                          std::optional<PhysicalPosition> outer_position) noexcept;

// Places and sizes the window. The position is changed only when it
// differs (a failure to move is ignored); the size limits are changed in
// this order: clear maximum, clear minimum, set size (only when it
// differs), set minimum, set maximum. The first of those that fails ends the
// fit with window_unavailable, the earlier ones staying applied.
Result<void> fit_companion_window(shell::Window& window, bool compact);

}  // namespace lumivare
