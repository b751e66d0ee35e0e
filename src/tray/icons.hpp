#pragma once
// The two built-in tray images, PNG data embedded in the program.
#include <cstdint>
#include <span>

namespace glimmerdash::tray::icons {

// White ring and dot, for a dark theme.
std::span<const std::uint8_t> light_on_dark();
// Slate ring and blue dot, for a light theme (and anything but dark).
std::span<const std::uint8_t> dark_on_light();

}  // namespace glimmerdash::tray::icons
