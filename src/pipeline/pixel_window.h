// A rectangle of output pixels: the part of a render's output that is
// asked for or must be read.
#pragma once

#include <algorithm>
#include <cstdint>

namespace osprane::pipeline {

struct PixelWindow {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  // The window moved and shrunk into a w × h image, never empty.
  static constexpr PixelWindow clamped(const PixelWindow& window, std::uint64_t w, std::uint64_t h) {
    const std::uint64_t wl = std::max<std::uint64_t>(w, 1), hl = std::max<std::uint64_t>(h, 1);
    PixelWindow out;
    out.x = std::min(window.x, wl - 1);
    out.y = std::min(window.y, hl - 1);
    out.width = window.width == 0 ? 1 : std::min(window.width, wl - out.x);
    out.height = window.height == 0 ? 1 : std::min(window.height, hl - out.y);
    return out;
  }

  friend constexpr bool operator==(const PixelWindow&, const PixelWindow&) = default;
};

}  // namespace osprane::pipeline
