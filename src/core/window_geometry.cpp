/*
 * Works out the companion window's size and place in 64-bit integers, then applies them through
 * the shell's window calls. Scaled sides are rounded to whole pixels and cut to the room the
 * margins leave, and that room gives the range for the top left corner. fit_companion_window
 * gathers the plan's inputs, tolerating failed reads, and applies position before size; a failed
 * size call is reported, a failed move is not.
 */
#include "core/window_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/errors.hpp"

namespace lumivare {
namespace {

constexpr std::int64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kMaxI32 = std::numeric_limits<std::int32_t>::max();

// A side of the work area less twice its margin, never below 1.
std::int64_t available(std::uint32_t side, std::int64_t margin) {
  return std::max<std::int64_t>(std::max<std::int64_t>(std::int64_t{side} - 2 * margin, 0), 1);
}

// Only the upper end needs a cap: low is a signed 32-bit coordinate plus a margin of zero or more,
// so it cannot fall below that type's range.
std::int32_t place(std::int64_t value, std::int64_t low, std::int64_t high) {
  // high >= low always: the window is never larger than the available side.
  return static_cast<std::int32_t>(std::min(std::clamp(value, low, high), kMaxI32));
}

}  // namespace

std::uint32_t round_saturating_u32(double value) noexcept {
  // NaN goes first since no comparison below would catch it. The range is settled before the cast
  // because converting a double that does not fit the integer type is undefined; infinity ends at
  // the upper bound.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= 0) return 0;
  if (rounded >= static_cast<double>(kMaxU32)) return static_cast<std::uint32_t>(kMaxU32);
  return static_cast<std::uint32_t>(rounded);
}

CompanionGeometry plan_companion_geometry(bool compact, const std::optional<Monitor>& monitor,
                                          std::optional<double> window_scale,
                                          std::optional<PhysicalPosition> outer_position) noexcept {
  const double height = compact ? kCompanionCompactHeight : kCompanionHeight;
  CompanionGeometry out;
  if (!monitor) {
    const double s = window_scale.value_or(1.0);
    out.size = {round_saturating_u32(kCompanionWidth * s), round_saturating_u32(height * s)};
    return out;
  }

  const double s = std::isfinite(monitor->scale_factor) && monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  PhysicalRect area = monitor->work_area;
  if (area.size.width == 0 || area.size.height == 0) area = monitor->bounds;

  const std::int64_t m = round_saturating_u32(kCompanionMargin * s);
  const std::int64_t d = std::min<std::int64_t>(2 * m, kMaxU32);
  // The margin is dropped on an axis it would use up: with 12 pixels, a width of 24 gets no
  // margin, while 25 keeps it and leaves 1 pixel.
  const std::int64_t margin_x = area.size.width > d ? m : 0;
  const std::int64_t margin_y = area.size.height > d ? m : 0;
  const std::int64_t avail_w = available(area.size.width, margin_x);
  const std::int64_t avail_h = available(area.size.height, margin_y);

  const std::int64_t w =
      std::max<std::int64_t>(std::min<std::int64_t>(round_saturating_u32(kCompanionWidth * s), avail_w), 1);
  const std::int64_t h = std::max<std::int64_t>(std::min<std::int64_t>(round_saturating_u32(height * s), avail_h), 1);

  // At scale 1.5 on a 1920 x 1080 area at 0,0 the margin is 18, the room 1884 x 1044 and the
  // window 618 x 1044 (1050 cut). So x may run from 18 to 1284, y is fixed at 18, and a centred x
  // is 651.
  const std::int64_t left = std::int64_t{area.position.x} + margin_x;
  const std::int64_t top = std::int64_t{area.position.y} + margin_y;
  const std::int64_t right = left + (avail_w - w);
  const std::int64_t bottom = top + (avail_h - h);

  std::int64_t x = 0;
  std::int64_t y = 0;
  if (outer_position) {
    x = outer_position->x;
    y = outer_position->y;
  } else {
    x = left + (avail_w - w) / 2;
    y = top + (avail_h - h) / 2;
  }
  out.size = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  out.position = PhysicalPosition{place(x, left, right), place(y, top, bottom)};
  return out;
}

Result<void> fit_companion_window(shell::Window& window, bool compact) {
  std::optional<Monitor> monitor;
  // A failed query counts like an empty answer: it leads on to the primary monitor, then to none,
  // and does not fail the fit.
  if (auto current = window.current_monitor(); current && *current) monitor = **current;
  if (!monitor) {
    if (auto primary = window.primary_monitor(); primary && *primary) monitor = **primary;
  }
  const auto read_position = [&window]() -> std::optional<PhysicalPosition> {
    auto position = window.outer_position();
    return position ? std::optional<PhysicalPosition>(*position) : std::nullopt;
  };

  std::optional<double> window_scale;
  std::optional<PhysicalPosition> first_read;
  if (monitor) {
    first_read = read_position();
  } else if (auto scale = window.scale_factor()) {
    window_scale = *scale;
  }
  const CompanionGeometry plan = plan_companion_geometry(compact, monitor, window_scale, first_read);

  if (plan.position) {
    // Read again: the window manager may have placed the window meanwhile.
    const auto now = read_position();
    if (!now || *now != *plan.position) (void)window.set_outer_position(*plan.position);
  }

  const auto unavailable = [] { return fail(errors::window_unavailable); };
  // Old limits go first: from 700 to 128 logical pixels high, the earlier minimum would stand in
  // the way of the smaller size, and on the way back the earlier maximum.
  if (!window.set_max_size(std::nullopt)) return unavailable();
  if (!window.set_min_size(std::nullopt)) return unavailable();
  const auto inner = window.inner_size();
  if (!inner || *inner != plan.size) {
    if (!window.set_size(plan.size)) return unavailable();
  }
  if (!window.set_min_size(plan.size)) return unavailable();
  if (!window.set_max_size(plan.size)) return unavailable();
  return {};
}

}  // namespace lumivare
