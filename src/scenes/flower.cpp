#include "scenes/flower.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "scenes/noise.h"

namespace osprane::scenes {

using noise::hash01;
using noise::smoothstep;

namespace {

struct FlowerColours {
  Rgb ground_low, ground_high;
  std::array<Rgb, 5> bokeh;
  Rgb heart_centre, heart_rim;
  std::array<Rgb, 2> petal_centre;  // even seed, odd seed
  std::array<Rgb, 2> petal_rim;
};

FlowerColours const& flower_colours() {
  static FlowerColours const c{
      srgb8(12, 42, 16),
      srgb8(62, 106, 26),
      {srgb8(216, 232, 112), srgb8(128, 192, 64), srgb8(255, 240, 176), srgb8(240, 160, 192), srgb8(96, 168, 160)},
      srgb8(255, 224, 96),
      srgb8(255, 176, 0),
      {srgb8(224, 64, 138) * 0.55f, srgb8(138, 58, 208) * 0.55f},
      {srgb8(255, 192, 224), srgb8(224, 192, 255)}};
  return c;
}

constexpr Rgb stem_colour{0.0458158f, 0.1781970f, 0.0167416f};
constexpr float flower_unit = 0.28f;

}  // namespace

float flower_centre_x(PaintContext ctx) { return ctx.aspect * (0.45f + 0.1f * hash01(ctx.seed, 1, 7)); }

std::uint32_t flower_bokeh_colour_index(std::uint32_t seed, std::int32_t disc) {
  return noise::lattice_hash(seed, disc, 1) % 5u;
}

namespace paint {

void flower_background(Rgb& out, PaintContext ctx, float u, float v) {
  FlowerColours const& colours = flower_colours();
  std::uint32_t const seed = ctx.seed;
  Rgb c = mix(colours.ground_low, colours.ground_high, std::pow(1.0f - v, 1.2f));
  // Overlapping discs add up.
  for (std::int32_t i = 0; i < flower_bokeh_discs; ++i) {
    float const x = hash01(seed, 100 + i, 7) * ctx.aspect;
    float const y = hash01(seed, 200 + i, 7);
    float const radius = 0.03f + 0.09f * hash01(seed, 300 + i, 7);
    float const dx = u - x, dy = v - y;
    float const d = std::sqrt(dx * dx + dy * dy);
    if (!(d < radius)) continue;
    float const edge = smoothstep(radius, 0.93f * radius, d);
    float const ring = smoothstep(0.8f * radius, radius, d);
    float const intensity = (1.0f + 0.4f * ring) * (0.25f + 0.35f * hash01(seed, 400 + i, 7)) * edge;
    c += colours.bokeh[flower_bokeh_colour_index(seed, i)] * intensity;
  }
  out = c;
}

void flower_macro(Rgb& out, PaintContext ctx, float u, float v) {
  FlowerColours const& colours = flower_colours();
  std::uint32_t const seed = ctx.seed;
  float const dx = u - flower_centre_x(ctx);
  float const dy = v - flower_centre_y;
  if (v > flower_centre_y && std::fabs(dx - 0.15f * dy) < 0.008f) {
    out = stem_colour;
    return;
  }
  float const r = std::sqrt(dx * dx + dy * dy) / flower_unit;
  float const theta = std::atan2(dy, dx) + 3.0f * hash01(seed, 2, 7);
  float const petals = std::fabs(std::cos(4.0f * theta));
  float const edge = 0.35f + 0.65f * std::pow(petals, 0.45f) + 0.03f * noise::noise(seed, 20.0f * theta, 0.0f);
  if (r >= edge) {
    flower_background(out, ctx, u, v);
    return;
  }
  Rgb colour;
  if (r < 0.2f) {
    std::int32_t const gx = noise::saturate_i32(std::trunc(900.0f * u));
    std::int32_t const gy = noise::saturate_i32(std::trunc(900.0f * v));
    float const speckle = 0.8f + 0.4f * hash01(seed, gx, gy);
    colour = mix(colours.heart_centre, colours.heart_rim, 5.0f * r) * speckle;
  } else {
    float const q = std::pow(std::clamp(r / edge, 0.0f, 1.0f), 1.5f);
    std::size_t const parity = seed & 1u;
    Rgb const base = mix(colours.petal_centre[parity], colours.petal_rim[parity], q);
    // Fine radial stripes and darker gaps between the petals.
    float const k = 0.85f + 0.12f * (0.5f + 0.5f * std::sin(56.0f * theta)) + 0.25f * (1.0f - petals);
    colour = base * k;
  }
  // Brighter towards the upper left.
  out = colour * (1.2f - 0.4f * std::clamp(dx + dy + 0.2f, -1.0f, 1.0f));
}

}  // namespace paint
}  // namespace osprane::scenes
