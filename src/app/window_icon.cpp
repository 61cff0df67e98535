#include "app/window_icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumivare {
namespace {

struct Rgb {
  double r, g, b;
};

// Signed distance from (x, y) to a rectangle with rounded corners centred
// on (cx, cy): negative inside.
double rounded_rect_distance(double x, double y, double cx, double cy, double half_w, double half_h, double radius) {
  const double qx = std::abs(x - cx) - (half_w - radius);
  const double qy = std::abs(y - cy) - (half_h - radius);
  // hypot(a, 0) is exactly |a|: only the corners need the square root.
  const double ox = std::max(qx, 0.0);
  const double oy = std::max(qy, 0.0);
  const double outside = ox == 0.0 ? oy : oy == 0.0 ? ox : std::hypot(ox, oy);
  const double inside = std::min(std::max(qx, qy), 0.0);
  return outside + inside - radius;
}

// How much of a pixel a shape covers, from its distance at the centre.
double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

}  // namespace

shell::WindowIcon make_window_icon() {
  constexpr double size = kWindowIconSize;
  constexpr double margin = 32;
  constexpr double corner = 104;
  constexpr Rgb top{0xf7 / 255.0, 0x7d / 255.0, 0x50 / 255.0};
  constexpr Rgb bottom{0xc5 / 255.0, 0x44 / 255.0, 0x16 / 255.0};
  // Five bars of a level meter, tallest in the middle.
  constexpr std::array<double, 5> bar_heights = {120, 216, 296, 216, 120};
  constexpr double bar_width = 40;
  constexpr double bar_gap = 28;
  constexpr double bars_width = bar_heights.size() * bar_width + (bar_heights.size() - 1) * bar_gap;

  shell::WindowIcon icon;
  icon.width = kWindowIconSize;
  icon.height = kWindowIconSize;
  icon.rgba.resize(std::size_t{kWindowIconSize} * kWindowIconSize * 4);
  for (std::uint32_t row = 0; row < kWindowIconSize; ++row) {
    const double y = row + 0.5;
    const double t = std::clamp((y - margin) / (size - 2 * margin), 0.0, 1.0);
    const Rgb fill{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t};
    for (std::uint32_t column = 0; column < kWindowIconSize; ++column) {
      const double x = column + 0.5;
      const double square =
          coverage(rounded_rect_distance(x, y, size / 2, size / 2, size / 2 - margin, size / 2 - margin, corner));
      double bar = 0;
      for (std::size_t i = 0; i < bar_heights.size(); ++i) {
        const double cx = (size - bars_width) / 2 + static_cast<double>(i) * (bar_width + bar_gap) + bar_width / 2;
        // Half a pixel or more outside a bar's box the distance is at least
        // half a pixel, so it covers nothing there: most of the icon skips
        // the distance (it is drawn while the program starts).
        if (std::abs(x - cx) >= bar_width / 2 + 0.5 || std::abs(y - size / 2) >= bar_heights[i] / 2 + 0.5) continue;
        bar = std::max(
            bar, coverage(rounded_rect_distance(x, y, cx, size / 2, bar_width / 2, bar_heights[i] / 2, bar_width / 2)));
      }
      // White bars over the gradient, both inside the square.
      const double white = bar;
      std::uint8_t* pixel = &icon.rgba[(std::size_t{row} * kWindowIconSize + column) * 4];
      pixel[0] = static_cast<std::uint8_t>(std::lround(255 * (fill.r + (1 - fill.r) * white)));
      pixel[1] = static_cast<std::uint8_t>(std::lround(255 * (fill.g + (1 - fill.g) * white)));
      pixel[2] = static_cast<std::uint8_t>(std::lround(255 * (fill.b + (1 - fill.b) * white)));
      pixel[3] = static_cast<std::uint8_t>(std::lround(255 * square));
    }
  }
  return icon;
}

}  // namespace lumivare
