#include "scenes/coast.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "scenes/memo.h"
#include "scenes/noise.h"

namespace osprane::scenes {

using noise::fbm;
using noise::hash01;
using noise::smoothstep;

namespace {

float scene_random(std::uint32_t seed, std::int32_t i) { return hash01(seed, i, 7); }

struct SeaColours {
  Rgb zenith, horizon, sun, cloud, headland_low, headland_high, foot, water;
};

SeaColours const& sea_colours() {
  static SeaColours const c{srgb8(59, 63, 120),  srgb8(255, 156, 85), srgb8(255, 160, 80),
                            srgb8(90, 74, 106),  srgb8(28, 20, 32),   srgb8(58, 34, 48),
                            srgb8(18, 12, 20),   srgb8(26, 32, 64) * 0.25f};
  return c;
}

struct LagoonColours {
  Rgb zenith, horizon, white, trunk, frond_crown, frond_tip, deep, shallow, foam, dry, wet;
};

LagoonColours const& lagoon_colours() {
  static LagoonColours const c{srgb8(31, 111, 208),  srgb8(184, 224, 248), srgb8(255, 255, 255),
                               srgb8(42, 32, 24),    srgb8(14, 36, 16),    srgb8(26, 58, 24),
                               srgb8(13, 74, 138),   srgb8(48, 208, 200),  srgb8(244, 248, 248),
                               srgb8(240, 220, 184), srgb8(200, 176, 144) * 0.9f};
  return c;
}

// Half-widths of a frond at its 24 samples from crown to tip.
constexpr std::array<float, 24> frond_width{
    0.015200001f, 0.019697115f, 0.021835323f, 0.020772601f, 0.016989488f, 0.012912044f,
    0.016191900f, 0.017431404f, 0.016155945f, 0.012929461f, 0.010379408f, 0.012483044f,
    0.012947340f, 0.011614944f, 0.009070003f, 0.007602736f, 0.008585665f, 0.008406623f,
    0.007171988f, 0.005423393f, 0.004584817f, 0.004516476f, 0.003833154f, 0.002848537f};

// Above the water: the headland where it stands, else the sky.
void above_water(Rgb& out, PaintContext ctx, SkyParams const& sky, float x, float y) {
  if (y <= sea_horizon_y && y > sea_headland(ctx, x).top) {
    SeaColours const& c = sea_colours();
    out = mix(c.headland_low, c.headland_high, 2.0f * (sea_horizon_y - y));
    return;
  }
  paint::sky(out, ctx.seed, sky, x, y);
}

}  // namespace

SkyParams sea_sunset_sky(PaintContext ctx) {
  SeaColours const& c = sea_colours();
  SkyParams s;
  s.sun_x = (0.35f + 0.3f * scene_random(ctx.seed, 1)) * ctx.aspect;
  s.sun_y = 0.5f - 0.05f * scene_random(ctx.seed, 2);
  s.zenith = c.zenith;
  s.horizon = c.horizon;
  s.horizon_y = sea_horizon_y;
  s.sun = c.sun;
  s.disc = 30.0f;
  s.glow = 1.6f;
  s.clouds = 0.45f;
  s.cloud = c.cloud;
  return s;
}

SkyParams lagoon_sky(PaintContext ctx) {
  LagoonColours const& c = lagoon_colours();
  SkyParams s;
  s.sun_x = 0.8f * ctx.aspect;
  s.sun_y = -0.2f;  // above the picture: its glow only
  s.zenith = c.zenith;
  s.horizon = c.horizon;
  s.horizon_y = lagoon_horizon_y;
  s.sun = c.white;
  s.glow = 0.25f;
  s.clouds = 0.4f;
  s.cloud = c.white;
  return s;
}

Headland sea_headland(PaintContext ctx, float x) {
  bool const left = scene_random(ctx.seed, 5) > 0.5f;
  float const dist = left ? x : ctx.aspect - x;
  float const s = smoothstep(0.0f, 0.35f * ctx.aspect, dist);
  float const h = fbm(ctx.seed, 4.0f * x, 0.0f, 4);
  float const shape = (1.0f - s) * (0.8f + 0.4f * h);
  return {sea_horizon_y - 0.18f * shape, sea_horizon_y + 0.054f * shape};
}

namespace paint {

void sea_sunset(Rgb& out, PaintContext ctx, float u, float v) {
  SkyParams const sky = sea_sunset_sky(ctx);
  if (v <= sea_horizon_y) {
    above_water(out, ctx, sky, u, v);
    return;
  }
  if (v < sea_headland(ctx, u).foot) {
    out = sea_colours().foot;
    return;
  }
  float const d = v - sea_horizon_y;
  float const r = 0.65f * fbm(ctx.seed ^ 170u, 9.0f * u, 60.0f * d / (d + 0.05f), 4);
  float const rx = u + 0.02f * r * (6.0f * d + 0.1f);
  float const ry = std::max(sea_horizon_y - d + 0.049f * r * (10.0f * d + 0.2f), 0.0f);
  Rgb c;
  above_water(c, ctx, sky, rx, ry);
  float const fade = 0.55f + 0.4f * (1.0f - std::min(3.0f * d, 1.0f));
  out = c * fade + sea_colours().water;

  float const e = std::exp(-std::fabs(u - sky.sun_x) * std::max(14.0f - 8.0f * d, 3.0f));
  if (sky.sun_y < sea_horizon_y && e > 0.02f) {
    std::int32_t const gx = noise::saturate_i32(std::trunc(700.0f * u));
    std::int32_t const gy = noise::saturate_i32(std::trunc(1400.0f * v));
    float const q = hash01(ctx.seed ^ 97u, gx, gy);
    if (q > 0.93f - 0.1f * e) out += sky.sun * ((q - 0.8f) * e * 6.0f * 0.79f);
  }
}

namespace {

// The palm's fronds depend only on the seed and the palm's place: their
// sample points are computed once per picture and thread, with boxes around
// them that no covered point lies outside (the widest sample and some room
// for the rounding of the distance), so most points skip the fronds at once.
struct FrondBox {
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
};
struct Frond {
  std::array<float, 24> x{};
  std::array<float, 24> y{};
  FrondBox box;
};
struct Fronds {
  std::uint32_t seed = 0;
  float palm_x = 0.0f;
  bool made = false;
  std::array<Frond, 9> fronds;
  FrondBox all;
};

Fronds const& fronds_for(std::uint32_t seed, float palm_x) {
  Fronds& memo = thread_memo<Fronds>();
  if (memo.made && memo.seed == seed && std::bit_cast<std::uint32_t>(memo.palm_x) ==
                                             std::bit_cast<std::uint32_t>(palm_x))
    return memo;
  float const crown_x = palm_x - 0.1681f;
  constexpr float crown_y = 0.18f;
  float widest = 0.0f;
  for (float w : frond_width) widest = std::max(widest, w);
  float const room = widest * 1.01f + 1e-6f;
  memo.all = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (std::int32_t k = 0; k < 9; ++k) {
    Frond& frond = memo.fronds[static_cast<std::size_t>(k)];
    float const length = 0.22f + 0.06f * hash01(seed, 60 + k, 7);
    float const angle = -2.9f + 0.7f * static_cast<float>(k) + 0.2f * hash01(seed, 50 + k, 7);
    float const dx = std::cos(angle) * length;
    float const dy = std::sin(angle) * length;
    frond.box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (std::size_t j = 0; j < frond_width.size(); ++j) {
      float const t = static_cast<float>(j) / 24.0f;
      frond.x[j] = crown_x + dx * t;
      frond.y[j] = crown_y + dy * t + 0.12f * (t * t);
      frond.box.x0 = std::min(frond.box.x0, frond.x[j] - room);
      frond.box.x1 = std::max(frond.box.x1, frond.x[j] + room);
      frond.box.y0 = std::min(frond.box.y0, frond.y[j] - room);
      frond.box.y1 = std::max(frond.box.y1, frond.y[j] + room);
    }
    memo.all = {std::min(memo.all.x0, frond.box.x0), std::min(memo.all.y0, frond.box.y0),
                std::max(memo.all.x1, frond.box.x1), std::max(memo.all.y1, frond.box.y1)};
  }
  memo.seed = seed;
  memo.palm_x = palm_x;
  memo.made = true;
  return memo;
}

}  // namespace

void lagoon(Rgb& out, PaintContext ctx, float u, float v) {
  LagoonColours const& c = lagoon_colours();
  std::uint32_t const seed = ctx.seed;
  float const palm_x = 0.86f * ctx.aspect;
  float const below_crown = 1.0f - v;
  if (v > 0.18f && std::fabs(u - (palm_x - 0.25f * (below_crown * below_crown))) < 0.012f * (0.6f + 0.6f * v)) {
    out = c.trunk;
    return;
  }
  Fronds const& fronds = fronds_for(seed, palm_x);
  if (u >= fronds.all.x0 && u <= fronds.all.x1 && v >= fronds.all.y0 && v <= fronds.all.y1) {
    for (Frond const& frond : fronds.fronds) {
      if (u < frond.box.x0 || u > frond.box.x1 || v < frond.box.y0 || v > frond.box.y1) continue;
      // The first sample of the first frond that covers the point decides.
      for (std::size_t j = 0; j < frond_width.size(); ++j) {
        float const ox = u - frond.x[j], oy = v - frond.y[j];
        if (std::sqrt(ox * ox + oy * oy) < frond_width[j]) {
          out = mix(c.frond_crown, c.frond_tip, static_cast<float>(j) / 24.0f);
          return;
        }
      }
    }
  }
  SkyParams const sky = lagoon_sky(ctx);
  if (v <= lagoon_horizon_y) {
    paint::sky(out, seed, sky, u, v);
    return;
  }
  float const shore = 0.68f + 0.04f * std::sin(3.0f * u + 5.0f * scene_random(seed, 1)) +
                      0.02f * fbm(seed, 6.0f * u, 0.0f, 4);
  if (v < shore) {
    float const t = (v - lagoon_horizon_y) / (shore - lagoon_horizon_y);
    float const p = std::pow(t, 1.4f);
    float const m = fbm(seed ^ 3u, 30.0f * u, 40.0f * v, 4) * 0.5f + 0.5f;
    float const caustic = m * m * m * t * 0.35f;
    Rgb const water = mix(c.deep, c.shallow, p) + Rgb{0.6f, 0.9f, 0.9f} * caustic;
    float const foam =
        smoothstep(shore - 0.012f, shore, v) * (0.6f + 0.4f * noise::noise(seed, 60.0f * u, 0.0f));
    // The sky mirrored in the water, fading towards the beach.
    Rgb mirrored;
    paint::sky(mirrored, seed, sky, u, lagoon_horizon_y - 0.8f * (v - lagoon_horizon_y));
    out = mix(water, c.foam, foam) + mirrored * (0.25f * (1.0f - t));
    return;
  }
  float const k = 0.9f + 0.12f * fbm(seed ^ 4u, 80.0f * u, 80.0f * v, 4);
  Rgb const dry = c.dry * k;
  float const wet = smoothstep(shore + 0.04f, shore, v);
  out = mix(dry, c.wet, wet);
}

}  // namespace paint
}  // namespace osprane::scenes
