// Small normalised mosaics for the tests of raw development.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "raw/normalize.h"

namespace osprane::raw::develop_testing {

// One sample per pixel, value(x, y), with the pattern given.
inline Normalized mosaic(std::size_t width, std::size_t height, Cfa cfa,
                         const std::function<float(std::size_t, std::size_t)>& value) {
  Normalized n;
  n.data = F32Samples(width * height);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) n.data[y * width + x] = value(x, y);
  n.cfa = std::move(cfa);
  n.width = width;
  n.height = height;
  n.samples_per_pixel = 1;
  return n;
}

// A deterministic pseudo-random value in [lo, hi) for pixel (x, y).
inline float noise(std::size_t x, std::size_t y, float lo = 0.0f, float hi = 1.0f) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return lo + (hi - lo) * static_cast<float>(h >> 8) / 16777216.0f;
}

// A smooth picture with edges and texture: what a camera sees more than noise.
inline float scene(std::size_t x, std::size_t y) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  const float stripes = ((x / 7 + y / 11) % 2) ? 0.3f : 0.0f;
  return 0.2f + 0.001f * fx + 0.0005f * fy + stripes + 0.05f * noise(x, y);
}

}  // namespace osprane::raw::develop_testing
