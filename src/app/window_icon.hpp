#pragma once
// The window icon, drawn in code: a rounded square in the product's signal
// colour with a white level meter, 512 x 512 pixels, 8-bit RGBA.

#include "shell/builtin_context.hpp"

namespace lumivare {

inline constexpr std::uint32_t kWindowIconSize = 512;

shell::WindowIcon make_window_icon();

}  // namespace lumivare
