#include "scenes/noise.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace osprane::scenes::noise {

std::int32_t saturate_i32(float x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0f) return INT32_MAX;
  if (x <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(x);
}

namespace {

// The gradient of a corner depends only on the 24 hash bits that pick its
// angle. Neighbouring samples meet the same corners again and again, so each
// thread keeps the last gradients it computed in a small direct-mapped
// table: a hit returns the very floats cos and sin gave, so pictures do not
// change, and the trigonometry runs about once per corner instead of once
// per sample. Zero-initialised storage needs no constructor, which keeps
// the thread-local access a plain offset.
struct GradientSlot {
  std::uint32_t tag;  // the 24 hash bits plus one; 0 for an empty slot
  float cos;
  float sin;
};
constexpr std::size_t GRADIENT_SLOTS = 4096;
thread_local GradientSlot gradient_slots[GRADIENT_SLOTS];

// The corner's contribution: its gradient, at an angle from the corner's
// hash, dotted with the offset of the point from the corner.
float corner(std::uint32_t seed, std::uint32_t ix, std::uint32_t iy, float dx, float dy) {
  std::uint32_t const bits = detail::hash_bits(seed, ix, iy) & 0xFFFFFFu;
  GradientSlot& slot = gradient_slots[bits & (GRADIENT_SLOTS - 1)];
  if (slot.tag != bits + 1u) {
    float const h = static_cast<float>(bits) * 0x1p-24f;
    float const a = h * 6.2831855f;
    slot = {bits + 1u, std::cos(a), std::sin(a)};
  }
  return slot.cos * dx + slot.sin * dy;
}

float fade(float t) { return ((6.0f * t - 15.0f) * t + 10.0f) * (t * t * t); }

float lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

float noise(std::uint32_t seed, float x, float y) {
  float const fx0 = std::floor(x);
  float const fy0 = std::floor(y);
  // The neighbour cell is one more as a wrapping addition: the lattice
  // repeats at the end of the integer range instead of overflowing.
  std::uint32_t const ix = static_cast<std::uint32_t>(saturate_i32(fx0));
  std::uint32_t const iy = static_cast<std::uint32_t>(saturate_i32(fy0));
  float const fx = x - fx0;
  float const fy = y - fy0;
  float const n00 = corner(seed, ix, iy, fx, fy);
  float const n10 = corner(seed, ix + 1u, iy, fx - 1.0f, fy);
  float const n01 = corner(seed, ix, iy + 1u, fx, fy - 1.0f);
  float const n11 = corner(seed, ix + 1u, iy + 1u, fx - 1.0f, fy - 1.0f);
  float const sx = fade(fx);
  float const sy = fade(fy);
  return lerp(lerp(n00, n10, sx), lerp(n01, n11, sx), sy);
}

float fbm(std::uint32_t seed, float x, float y, int octaves) {
  if (octaves <= 0) return 0.0f;
  float sum = 0.0f;
  float weights = 0.0f;
  float amplitude = 1.0f;
  float frequency = 1.0f;
  for (int k = 0; k < octaves; ++k) {
    std::uint32_t const s = seed + 101u * static_cast<std::uint32_t>(k);
    sum += amplitude * noise(s, x * frequency, y * frequency);
    weights += amplitude;
    amplitude *= 0.5f;
    frequency *= 2.03f;
  }
  return sum / weights * 1.4f;
}

float ridged(std::uint32_t seed, float x, float y, int octaves) {
  if (octaves <= 0) return 0.0f;
  float sum = 0.0f;
  float weights = 0.0f;
  float amplitude = 1.0f;
  float frequency = 1.0f;
  for (int k = 0; k < octaves; ++k) {
    std::uint32_t const s = seed + 131u * static_cast<std::uint32_t>(k);
    float const r = 1.0f - std::fabs(1.4f * noise(s, x * frequency, y * frequency));
    sum += amplitude * (r * r);
    weights += amplitude;
    amplitude *= 0.5f;
    frequency *= 2.1f;
  }
  return sum / weights;
}

float smoothstep(float e0, float e1, float x) {
  float t = (x - e0) / (e1 - e0);
  if (std::isnan(t)) t = 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace osprane::scenes::noise
