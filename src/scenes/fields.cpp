#include "scenes/fields.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "scenes/conifers.h"
#include "scenes/noise.h"

namespace osprane::scenes {

using noise::fbm;
using noise::hash01;
using noise::smoothstep;

namespace {

struct LavenderColours {
  Rgb zenith, horizon, sun, cloud, crown_rim, crown_inside, trunk, soil, flower_low, flower_high, warm_haze, distance;
};

LavenderColours const& lavender_colours() {
  static LavenderColours const c{srgb8(74, 110, 168),  srgb8(255, 200, 150), srgb8(255, 176, 112),
                                 srgb8(168, 154, 184), srgb8(26, 36, 18),    srgb8(58, 74, 28),
                                 srgb8(26, 20, 16),    srgb8(58, 58, 30),    srgb8(90, 58, 154),
                                 srgb8(154, 112, 216), srgb8(255, 176, 112) * 0.18f, srgb8(232, 184, 160)};
  return c;
}

struct ForestColours {
  Rgb fog_low, fog_high, light;
  std::array<Rgb, 6> rows;
};

ForestColours const& forest_colours() {
  static ForestColours const c{srgb8(244, 240, 224),
                               srgb8(184, 196, 192),
                               srgb8(255, 240, 200),
                               {Rgb{0.550478637f, 0.59529686f, 0.510004163f},
                                Rgb{0.461961448f, 0.501857936f, 0.428496987f},
                                Rgb{0.368392467f, 0.402533352f, 0.342225075f},
                                Rgb{0.267762154f, 0.295151889f, 0.249327883f},
                                Rgb{0.155503288f, 0.174800828f, 0.145581156f}, srgb8(12, 28, 16)}};
  return c;
}

}  // namespace

SkyParams lavender_sky(PaintContext ctx) {
  LavenderColours const& c = lavender_colours();
  SkyParams s;
  s.sun_x = (0.6f + 0.2f * hash01(ctx.seed, 1, 7)) * ctx.aspect;
  s.sun_y = 0.37f;
  s.zenith = c.zenith;
  s.horizon = c.horizon;
  s.horizon_y = lavender_horizon_y;
  s.sun = c.sun;
  s.disc = 18.0f;
  s.glow = 1.2f;
  s.clouds = 0.3f;
  s.cloud = c.cloud;
  return s;
}

float lavender_tree_x(PaintContext ctx) { return (0.22f + 0.1f * hash01(ctx.seed, 2, 7)) * ctx.aspect; }

float forest_ray_source_x(PaintContext ctx) { return (0.55f + 0.3f * hash01(ctx.seed, 1, 7)) * ctx.aspect; }

Rgb forest_row_colour(int k) { return forest_colours().rows.at(static_cast<std::size_t>(k - 1)); }

namespace {

// Row coordinate x = scale u + offset, and the ground line, rows 1 to 6.
struct ForestRow {
  float scale, offset, ground;
};
constexpr std::array<ForestRow, 6> forest_row_table{{
    {1.0f, 0.0f, 0.5f},
    {0.92f, 3.1f, 0.6f},
    {0.84f, 6.2f, 0.7f},
    {0.76f, 9.3f, 0.8f},
    {0.68f, 12.4f, 0.9f},
    {0.6f, 15.5f, 1.0f},
}};

}  // namespace

float forest_row_ground(int k) { return forest_row_table.at(static_cast<std::size_t>(k - 1)).ground; }

namespace paint {

void lavender_field(Rgb& out, PaintContext ctx, float u, float v) {
  LavenderColours const& c = lavender_colours();
  std::uint32_t const seed = ctx.seed;
  float const dx = u - lavender_tree_x(ctx);
  float const ex = dx / 0.09f, ey = (v - 0.34f) / 0.075f;
  float const e = ex * ex + ey * ey + 0.35f * fbm(seed, 30.0f * u, 30.0f * v, 4);
  if (e < 1.0f) {
    out = mix(c.crown_rim, c.crown_inside, 0.3f * (1.0f - e));
    return;
  }
  // The trunk reaches a little below the horizon, over the field.
  if (0.39f < v && v < 0.454f && std::fabs(dx) < 0.006f) {
    out = c.trunk;
    return;
  }
  if (v <= lavender_horizon_y) {
    sky(out, seed, lavender_sky(ctx), u, v);
    return;
  }
  float const dv = v - lavender_horizon_y;
  // The rows meet at the centre of the horizon.
  float const px = (u - 0.5f * ctx.aspect) / (dv + 0.004f);
  float const py = 0.06f / (dv + 0.002f);
  float const l = fbm(seed ^ 26u, 3.0f * px, 3.0f * py, 4);
  float const m = std::clamp(0.5f + 0.5f * l, 0.0f, 1.0f);
  float const sa = smoothstep(0.0f, 0.08f, dv);
  float const sb = smoothstep(0.0f, 0.2f, dv);
  // Rows blur into an even tone near the horizon and gain noise there.
  float const w = (sa * std::sin(9.0f * px) + 0.3f * (1.0f - sa) + 0.4f * (1.0f - sb) * l + 0.4f) / 0.6f;
  float const rows = smoothstep(0.0f, 1.0f, w);
  Rgb const flower = mix(c.flower_low, c.flower_high, m);
  Rgb const base = mix(c.soil, flower, rows);
  float const k = 0.55f + 0.6f * smoothstep(0.0f, 1.0f, 2.0f * dv);
  Rgb const near = base * k + c.warm_haze * std::exp(-8.0f * dv);
  out = mix(near, c.distance, 0.6f * std::exp(-25.0f * dv));
}

void forest_rows(Rgb& out, PaintContext ctx, float u, float v) {
  ForestColours const& colours = forest_colours();
  float const fog_t = 1.0f - v;
  Rgb c = mix(colours.fog_low, colours.fog_high, std::pow(fog_t, 1.5f));
  // Farthest row first: a nearer row replaces what is behind it.
  for (int k = 1; k <= 6; ++k) {
    ForestRow const& r = forest_row_table[static_cast<std::size_t>(k - 1)];
    float const x = k == 1 ? u : r.scale * u + r.offset;
    float const ground = r.ground;
    ConiferRow const row{ctx.seed + 17u * static_cast<std::uint32_t>(k - 1), 0.85f, ground, 0.22f};
    if (v > ground || !std::isnan(conifer_at(row, x, v))) c = colours.rows[static_cast<std::size_t>(k - 1)];
  }
  out = c;
}

void forest_fog(Rgb& out, PaintContext ctx, float u, float v) {
  Rgb c;
  forest_rows(c, ctx, u, v);
  float const dx = u - forest_ray_source_x(ctx), dy = v - 0.1f;
  float const d = std::sqrt(dx * dx + dy * dy);
  float const r = fbm(ctx.seed ^ 154u, 9.0f * std::atan2(dy, dx), 0.0f, 4);
  float const m0 = 0.5f + 0.5f * r;
  float const m = m0 * m0 * m0;
  float const light = 0.7f * m * std::exp(-1.3f * d) + 1.6f * std::exp(-7.0f * d);
  out = c + forest_colours().light * light;
}

}  // namespace paint
}  // namespace osprane::scenes
