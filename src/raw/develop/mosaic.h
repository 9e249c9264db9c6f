// The read-only view every demosaicing method reads a one-sample-per-pixel
// mosaic through. Positions outside the image read their mirror image
// without repeating the edge sample (-1 reads 1, width reads width - 2), so
// that a method's border behaviour is its interior behaviour applied to a
// mirrored image; the colour comes from the mirrored position too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "raw/cfa.h"

namespace osprane::raw::demosaic {

// Maps a signed coordinate into [0, n) by mirroring about the edge samples,
// folding again when it lies more than a period away. n must be at least 1.
constexpr std::size_t mirror(std::ptrdiff_t v, std::size_t n) {
  const auto size = static_cast<std::ptrdiff_t>(n);
  if (v >= 0 && v < size) return static_cast<std::size_t>(v);
  if (n == 1) return 0;
  const std::ptrdiff_t period = 2 * size - 2;
  std::ptrdiff_t r = v % period;
  if (r < 0) r += period;
  return static_cast<std::size_t>(r < size ? r : period - r);
}

struct Mosaic {
  std::span<const float> samples;  // width x height, row-major
  const Cfa& cfa;                  // a valid pattern aligned to sample (0, 0)
  std::size_t width = 0;           // at least 1
  std::size_t height = 0;          // at least 1

  // The pattern colour (0 red, 1 green, 2 blue) of the mirrored position.
  std::uint8_t color(std::ptrdiff_t x, std::ptrdiff_t y) const {
    return cfa.color_at(mirror(x, width), mirror(y, height));
  }
  // The sample of the mirrored position.
  float sample(std::ptrdiff_t x, std::ptrdiff_t y) const {
    return samples[mirror(y, height) * width + mirror(x, width)];
  }
};

}  // namespace osprane::raw::demosaic
