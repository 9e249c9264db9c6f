#include "scenes/aurora.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "scenes/alpine.h"
#include "scenes/memo.h"
#include "scenes/noise.h"

namespace osprane::scenes {

namespace {

struct AuroraColours {
  SkyParams sky;
  Rgb light, haze, water, green, fringe;
  std::array<Rgb, 2> rock;
};

AuroraColours const& aurora_colours() {
  static AuroraColours const c = [] {
    AuroraColours a;
    // The sun sits far outside the picture and is black: no glow shows.
    a.sky.sun_x = -5.0f;
    a.sky.sun_y = 5.0f;
    a.sky.zenith = srgb8(3, 6, 15);
    a.sky.horizon = srgb8(13, 34, 48);
    a.sky.horizon_y = aurora_horizon_y;
    a.sky.stars = 1.2f;
    a.light = srgb8(44, 138, 96);
    a.haze = srgb8(10, 20, 24);
    a.water = srgb8(2, 4, 8) * 0.25f;
    a.green = srgb8(44, 255, 138);
    a.fringe = srgb8(160, 64, 255);
    a.rock = {srgb8(10, 14, 18), srgb8(26, 36, 48)};
    return a;
  }();
  return c;
}

}  // namespace

SkyParams aurora_sky() { return aurora_colours().sky; }

TerrainLayer aurora_layer(std::uint32_t seed, int index) {
  TerrainLayer layer;
  bool const far = index != 0;
  layer.base = far ? 0.07f : 0.03f;
  layer.amplitude = far ? 0.2f : 0.05f;
  layer.frequency = far ? 1.2f : 2.2f;
  layer.rock = aurora_colours().rock.at(far ? 1 : 0);
  layer.haze = far ? 0.1f : 0.0f;
  layer.snow = far ? 0.9f : 0.0f;
  layer.seed = seed + (far ? 2u : 3u);
  layer.ridged = far;
  return layer;
}

namespace {
// The curtain's brightness and lower edge along a column.
struct CurtainMemo : FloatMemo<32768> {};
}  // namespace

namespace paint {

void aurora(Rgb& out, PaintContext ctx, float u, float v) {
  AuroraColours const& c = aurora_colours();
  std::uint32_t const seed = ctx.seed;
  for (int index = 0; index < 2; ++index) {
    TerrainLayer const layer = aurora_layer(seed, index);
    float const ridge = aurora_horizon_y - layer_height(layer, layer.frequency * u, true);
    if (v >= ridge) {
      Rgb rock;
      terrain(rock, layer, c.light, c.haze, u, v, ridge, c.sky.sun_x);
      out = rock * 0.35f;
      return;
    }
  }
  Rgb colour;
  sky(colour, seed, c.sky, u, v);
  std::uint32_t const u_bits = std::bit_cast<std::uint32_t>(u);
  CurtainMemo& curtain = thread_memo<CurtainMemo>();
  float const a = curtain.get(seed, u_bits, 0, [&] { return noise::fbm(seed ^ 0xC2u, 3.0f * u, 0.3f, 3); });
  float const yb =
      curtain.get(seed, u_bits, 1, [&] { return 0.4f + 0.12f * noise::fbm(seed ^ 0xA0u, 0.9f * u, 1.0f, 4); });
  float const k = 0.55f + 0.72f * std::fabs(noise::noise(seed ^ 0xB1u, 38.0f * u, 1.5f * v));
  float const d = yb - v;
  // A slow fade upwards and a sharp lower edge.
  float e;
  if (d > 0.0f) {
    e = std::exp(-d / 0.16f);
  } else {
    float const q = d / 0.018f;
    e = std::exp(-(q * q));
  }
  float const green = k * e * (0.6f + 0.4f * a) * 2.2f;
  float const fringe = noise::smoothstep(0.0f, 0.24f, d - 0.06f) * e * 1.4f;
  out = colour + c.green * green + c.fringe * fringe;
}

void aurora_night(Rgb& out, PaintContext ctx, float u, float v) {
  if (!(v > aurora_water_line)) {
    aurora(out, ctx, u, v);
    return;
  }
  float const d = v - aurora_water_line;
  float const r = 0.1f * noise::fbm(ctx.seed ^ 170u, 9.0f * u, 60.0f * d / (d + 0.05f), 4);
  float const ry = std::max((10.0f * d + 0.2f) * 0.016f * r + (aurora_water_line - d), 0.0f);
  float const rx = u + 0.02f * r * (6.0f * d + 0.1f);
  Rgb c;
  aurora(c, ctx, rx, ry);
  float const fade = 0.55f + 0.4f * (1.0f - std::min(3.0f * d, 1.0f));
  out = c * fade + aurora_colours().water;
}

}  // namespace paint
}  // namespace osprane::scenes
