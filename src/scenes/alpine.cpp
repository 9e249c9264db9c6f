#include "scenes/alpine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "scenes/conifers.h"
#include "scenes/memo.h"
#include "scenes/noise.h"

namespace osprane::scenes {

using noise::fbm;
using noise::hash01;
using noise::smoothstep;

namespace {

// A ridge profile depends on its layer's seed and kind and on the position
// along it, the same for every row of a picture column.
struct ProfileMemo : FloatMemo<32768> {};

float compute_profile(TerrainLayer const& layer, float s, bool full_detail) {
  if (!layer.ridged) return fbm(layer.seed, s, 0.37f, full_detail ? 5 : 2) * 0.5f + 0.5f;
  int const m = full_detail ? 4 : 2;
  int const n = full_detail ? 3 : 2;
  return 0.75f * noise::ridged(layer.seed, s, 0.37f, m) +
         0.25f * (fbm(layer.seed, 0.5f * s, 1.7f, n) * 0.5f + 0.5f);
}

}  // namespace

float layer_profile(TerrainLayer const& layer, float s, bool full_detail) {
  // Only the full-detail profile is asked per column; the shading asks at
  // positions that move with every row and would only crowd the memo.
  if (!full_detail) return compute_profile(layer, s, false);
  return thread_memo<ProfileMemo>().get(layer.seed, std::bit_cast<std::uint32_t>(s), layer.ridged ? 1u : 0u,
                      [&] { return compute_profile(layer, s, true); });
}

float layer_height(TerrainLayer const& layer, float s, bool full_detail) {
  return layer.base + layer.amplitude * layer_profile(layer, s, full_detail);
}

float alpine_ridge_y(TerrainLayer const& layer, float u) {
  return alpine_horizon_y - layer_height(layer, layer.frequency * u, true);
}

namespace {

// +1 or -1 by the sign bit (+1 for +0); not-a-number stays.
float sign_of(float x) {
  if (std::isnan(x)) return x;
  return std::signbit(x) ? -1.0f : 1.0f;
}

// The decoded colours of the two lake scenes, decoded once.
struct AlpineColours {
  Rgb zenith, horizon, sun, cloud, light, haze, water;
  std::array<Rgb, 3> rock;
};

AlpineColours make_colours(bool dusk) {
  AlpineColours c;
  if (!dusk) {
    c.zenith = srgb8(47, 92, 158);
    c.horizon = srgb8(242, 192, 142);
    c.sun = srgb8(255, 194, 122);
    c.cloud = srgb8(154, 164, 190);
    c.light = srgb8(255, 194, 122);
    c.haze = srgb8(200, 184, 176);
    c.water = srgb8(32, 48, 58) * 0.25f;
    c.rock = {srgb8(36, 51, 31), srgb8(93, 90, 88), srgb8(123, 122, 134)};
  } else {
    c.zenith = srgb8(11, 26, 60);
    c.horizon = srgb8(106, 111, 168);
    c.sun = srgb8(255, 154, 138);
    c.cloud = srgb8(48, 58, 96);
    c.light = srgb8(255, 180, 160);
    c.haze = srgb8(93, 102, 143);
    c.water = srgb8(26, 36, 64) * 0.25f;
    c.rock = {srgb8(36, 51, 31), srgb8(58, 68, 102), srgb8(77, 90, 136)};
  }
  return c;
}

AlpineColours const& colours(bool dusk) {
  static AlpineColours const dawn = make_colours(false);
  static AlpineColours const blue = make_colours(true);
  return dusk ? blue : dawn;
}

Rgb const& tree_colour() {
  static Rgb const c = srgb8(12, 20, 13);
  return c;
}

struct Lake {
  PaintContext ctx;
  bool dusk;
  AlpineColours const& colour;
  SkyParams sky;
  std::array<TerrainLayer, 3> layers;
};

void land(Rgb& out, Lake const& lake, float u, float v) {
  float const q = conifer_at({lake.ctx.seed, 0.55f, alpine_water_line, 0.16f}, u, v);
  if (!std::isnan(q)) {
    out = tree_colour();
    if (!lake.dusk) {
      float const q2 = q * q;
      out += lake.colour.light * (0.05f * (q2 * q2 * q2));
    }
    return;
  }
  for (TerrainLayer const& layer : lake.layers) {
    float const ridge_y = alpine_ridge_y(layer, u);
    if (v >= ridge_y) {
      paint::terrain(out, layer, lake.colour.light, lake.colour.haze, u, v, ridge_y, lake.sky.sun_x);
      return;
    }
  }
  paint::sky(out, lake.ctx.seed, lake.sky, u, v);
}

}  // namespace

SkyParams alpine_sky(PaintContext ctx, bool dusk) {
  AlpineColours const& c = colours(dusk);
  float const r1 = hash01(ctx.seed, 1, 7);
  float const r2 = hash01(ctx.seed, 2, 7);
  float const r3 = hash01(ctx.seed, 3, 7);
  SkyParams s;
  s.sun_x = (0.2f + 0.6f * r1) * ctx.aspect;
  s.sun_y = dusk ? 0.75f : 0.28f + 0.1f * r2;  // below the horizon at blue hour
  s.zenith = c.zenith;
  s.horizon = c.horizon;
  s.horizon_y = alpine_horizon_y;
  s.sun = c.sun;
  s.disc = dusk ? 0.0f : 22.0f;
  s.glow = dusk ? 0.25f : 1.1f;
  s.clouds = dusk ? 0.0f : 0.35f + 0.2f * r3;
  s.cloud = c.cloud;
  s.stars = dusk ? 0.5f : 0.0f;
  return s;
}

TerrainLayer alpine_layer(std::uint32_t seed, bool dusk, int index) {
  struct Row { float base, amplitude, frequency, haze, snow; std::uint32_t seed_offset; bool ridged; };
  static constexpr std::array<Row, 3> rows{{
      {0.02f, 0.05f, 3.0f, 0.1f, 0.0f, 4, false},
      {0.08f, 0.16f, 1.6f, 0.18f, 0.7f, 3, true},
      {0.16f, 0.28f, 1.0f, 0.42f, 1.0f, 2, true},
  }};
  Row const& r = rows.at(static_cast<std::size_t>(index));
  TerrainLayer layer;
  layer.base = r.base;
  layer.amplitude = r.amplitude;
  layer.frequency = r.frequency;
  layer.rock = colours(dusk).rock.at(static_cast<std::size_t>(index));
  layer.haze = r.haze;
  layer.snow = r.snow;
  layer.seed = seed + r.seed_offset;
  layer.ridged = r.ridged;
  return layer;
}

namespace paint {

void terrain(Rgb& out, TerrainLayer const& layer, Rgb light, Rgb haze, float u, float v, float ridge_y,
             float sun_x) {
  std::uint32_t const seed = layer.seed;
  float const depth = std::max(v - ridge_y, 0.0f);
  // Slopes facing the sun lean towards it as they descend.
  float const xw = u + 0.03f * fbm(seed ^ 31u, 7.0f * u, 7.0f * v, 2) + sign_of(sun_x - u) * 0.15f * depth;
  float const h_plus = layer_height(layer, (xw + 0.035f) * layer.frequency, false);
  float const h_minus = layer_height(layer, (xw - 0.035f) * layer.frequency, false);
  float const slope = (h_plus - h_minus) / 0.07f;
  float const lit = std::clamp(1.6f * slope * std::tanh(10.0f * (sun_x - u)), -1.0f, 1.0f) *
                    (1.0f - 0.5f * smoothstep(0.0f, 0.6f, depth)) * std::max(1.0f - 1.6f * layer.haze, 0.15f);
  float const tex = fbm(seed ^ 77u, 38.0f * u, 38.0f * v, 4);
  float const amount = std::max(0.62f + 0.38f * lit + 0.12f * tex, 0.05f);
  float const bright = amount * (1.0f - std::min(2.5f * depth, 0.45f));
  Rgb colour = layer.rock * bright + layer.rock * light * (0.35f * std::max(lit, 0.0f));
  if (layer.snow > 0.0f) {
    float const sn = fbm(seed ^ 5u, 9.0f * u, 4.0f * v, 3) * 0.5f + 0.5f;
    float const limit =
        layer.snow * 0.18f * (0.6f + 0.5f * sn) * (1.0f - 0.3f * smoothstep(0.0f, 0.18f, depth));
    if (limit > depth) {
      float const k = std::clamp(0.55f + 0.45f * lit, 0.0f, 1.0f);
      Rgb const shadow{0.55f, 0.6f, 0.72f};
      Rgb const white = shadow + (light + Rgb{0.35f, 0.35f, 0.4f} - shadow) * k;
      colour = colour + (white - colour) * 0.95f;
    }
  }
  out = colour + (haze - colour) * layer.haze;
}

void alpine(Rgb& out, PaintContext ctx, bool dusk, float u, float v) {
  Lake const lake{ctx, dusk, colours(dusk), alpine_sky(ctx, dusk),
                  {alpine_layer(ctx.seed, dusk, 0), alpine_layer(ctx.seed, dusk, 1), alpine_layer(ctx.seed, dusk, 2)}};
  if (!(v > alpine_water_line)) {
    land(out, lake, u, v);
    return;
  }
  float const d = v - alpine_water_line;
  // Ripples, compressed towards the shore.
  float const r = 0.25f * fbm(ctx.seed ^ 170u, 9.0f * u, 60.0f * d / (d + 0.05f), 4);
  // A mirrored point above the top of the picture reflects its top row.
  float const ry = std::max(alpine_water_line - d + (10.0f * d + 0.2f) * 0.025f * r, 0.0f);
  float const rx = u + 0.02f * r * (6.0f * d + 0.1f);
  Rgb c;
  land(c, lake, rx, ry);
  float const fade = 0.55f + 0.4f * (1.0f - std::min(3.0f * d, 1.0f));
  out = lake.colour.water + c * fade;

  float const e = std::exp(-std::fabs(u - lake.sky.sun_x) * std::max(14.0f - 8.0f * d, 3.0f));
  if (e > 0.02f) {
    std::int32_t const gx = noise::saturate_i32(std::trunc(700.0f * u));
    std::int32_t const gy = noise::saturate_i32(std::trunc(1400.0f * v));
    float const g = hash01(ctx.seed ^ 97u, gx, gy);
    if (g > 0.93f - 0.1f * e && lake.sky.sun_y < alpine_water_line)
      out += lake.colour.light * ((g - 0.8f) * e * 6.0f * 0.55f);
  }
}

}  // namespace paint
}  // namespace osprane::scenes
