#pragma once
// Randomness of the procedural scenes: an integer lattice hash, gradient
// noise and its fractal sums. Every picture depends on every constant here,
// so the arithmetic is fixed to 32-bit floats and wrapping 32-bit integers.

#include <cstdint>

namespace osprane::scenes::noise {

namespace detail {
constexpr std::uint32_t hash_bits(std::uint32_t seed, std::uint32_t ix, std::uint32_t iy) {
  std::uint32_t h = (seed * 0xCB1AB31Fu) ^ (ix * 0x8DA6B343u) ^ (iy * 0xD8163841u);
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  return h ^ (h >> 15);
}
}  // namespace detail

// The cell coordinates are taken as their two's-complement bit patterns.
constexpr std::uint32_t lattice_hash(std::uint32_t seed, std::int32_t ix, std::int32_t iy) {
  return detail::hash_bits(seed, static_cast<std::uint32_t>(ix), static_cast<std::uint32_t>(iy));
}

// A number in [0, 1) from the low 24 bits of the hash, exact in a float.
constexpr float hash01(std::uint32_t seed, std::int32_t ix, std::int32_t iy) {
  return static_cast<float>(lattice_hash(seed, ix, iy) & 0xFFFFFFu) * 0x1p-24f;
}

// A float converted to a 32-bit integer with saturation: not-a-number gives
// 0, values beyond the range the nearest limit. `x` is already integral or
// is truncated toward zero.
std::int32_t saturate_i32(float x);

// Gradient noise at (x, y), 0 at every lattice point, within about ±0.71.
float noise(std::uint32_t seed, float x, float y);

// Fractal sum of `octaves` octaves of noise, scaled to about ±1. Zero
// octaves give 0.
float fbm(std::uint32_t seed, float x, float y, int octaves);

// Fractal sum of ridge-shaped noise, in [0, 1]. Zero octaves give 0.
float ridged(std::uint32_t seed, float x, float y, int octaves);

// Hermite step from e0 to e1 (e1 < e0 gives a falling edge); a
// not-a-number position along the edge counts as its start.
float smoothstep(float e0, float e1, float x);

}  // namespace osprane::scenes::noise
