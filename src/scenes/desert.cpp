#include "scenes/desert.h"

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

struct DesertColours {
  Rgb dune_zenith, dune_horizon, dune_sun, white, sand_low, sand_high, shade, distance;
  Rgb canyon_zenith, canyon_horizon, canyon_sun, canyon_cloud, rock_dark, rock_light, band, shadow_fill;
};

DesertColours const& desert_colours() {
  static DesertColours const c{srgb8(42, 100, 184),  srgb8(207, 217, 230), srgb8(255, 210, 154),
                               srgb8(255, 255, 255), srgb8(180, 86, 42),   srgb8(242, 165, 92),
                               srgb8(94, 58, 58),    srgb8(232, 200, 176), srgb8(30, 90, 168),
                               srgb8(154, 196, 232), srgb8(255, 224, 176), srgb8(232, 238, 244),
                               srgb8(168, 64, 28),   srgb8(232, 144, 80),  srgb8(232, 200, 160),
                               srgb8(106, 74, 96) * 0.12f};
  return c;
}

constexpr std::array<float, dune_rows> dune_frequency{1.3f, 1.9f, 2.5f, 3.1f, 3.7f};

// A crest height depends on the seed, the row and the column only.
struct DuneMemo : FloatMemo<32768> {};

// Height of row k above its foot at x.
float compute_dune_height(PaintContext ctx, int k, float x) {
  auto const kf = static_cast<float>(k);
  float const amplitude = 0.16f - 0.02f * kf;
  float const base = 0.05f + 0.085f * kf;
  float const phase = 6.0f * hash01(ctx.seed, 10 + k, 7);
  // The row index is also the noise row, so the rows differ.
  float const f = fbm(ctx.seed + static_cast<std::uint32_t>(k), 0.8f * x, kf, 4);
  float const crest =
      std::pow(std::fabs(std::sin(dune_frequency[static_cast<std::size_t>(k)] * x + phase + 0.4f * f)), 0.6f);
  return base + amplitude * (1.0f - crest);
}

float dune_height(PaintContext ctx, int k, float x) {
  return thread_memo<DuneMemo>().get(ctx.seed, std::bit_cast<std::uint32_t>(x), static_cast<std::uint32_t>(k),
                          [&] { return compute_dune_height(ctx, k, x); });
}

}  // namespace

SkyParams dunes_sky(PaintContext ctx) {
  DesertColours const& c = desert_colours();
  SkyParams s;
  s.sun_x = (0.1f + 0.25f * hash01(ctx.seed, 1, 7)) * ctx.aspect;
  s.sun_y = 0.12f;
  s.zenith = c.dune_zenith;
  s.horizon = c.dune_horizon;
  s.horizon_y = 0.42f;
  s.sun = c.dune_sun;
  s.glow = 0.5f;
  s.cloud = c.white;
  return s;
}

SkyParams canyon_sky(PaintContext ctx) {
  DesertColours const& c = desert_colours();
  SkyParams s;
  s.sun_x = 0.8f * ctx.aspect;
  s.sun_y = -0.1f;  // above the picture
  s.zenith = c.canyon_zenith;
  s.horizon = c.canyon_horizon;
  s.horizon_y = 0.5f;
  s.sun = c.canyon_sun;
  s.glow = 0.3f;
  s.clouds = 0.2f;
  s.cloud = c.canyon_cloud;
  return s;
}

float dune_crest_line(PaintContext ctx, int k, float x) {
  return 0.98f - dune_height(ctx, k, x) - 0.08f * static_cast<float>(k);
}

float canyon_gap_x(PaintContext ctx) { return (0.5f + 0.1f * (hash01(ctx.seed, 1, 7) - 0.5f)) * ctx.aspect; }

float canyon_rim(PaintContext ctx, float u) {
  float const f = fbm(ctx.seed, 3.0f * u, 0.0f, 5);
  return 0.55f - 0.9f * std::fabs(u - canyon_gap_x(ctx)) / ctx.aspect + 0.08f * f;
}

namespace paint {

void dunes(Rgb& out, PaintContext ctx, float u, float v) {
  DesertColours const& c = desert_colours();
  int row = -1;
  float line = 0.0f;
  for (int k = 0; k < dune_rows; ++k) {
    line = dune_crest_line(ctx, k, u);
    if (v >= line) {
      row = k;
      break;
    }
  }
  if (row < 0) {
    sky(out, ctx.seed, dunes_sky(ctx), u, v);
    return;
  }
  float const slope = (dune_height(ctx, row, u + 0.001f) - dune_height(ctx, row, u - 0.001f));
  float const lit = std::clamp(0.5f - 1.2f * slope / 0.002f, 0.0f, 1.0f);
  float const t = smoothstep(0.35f, 0.65f, lit);
  // Sand is lighter just under the crest.
  float const dd = std::clamp(1.0f - 3.0f * (v - line), 0.2f, 1.0f);
  float const w = fbm(ctx.seed, 3.0f * u, 3.0f * v, 4);
  float const rr = 1.05f + 0.08f * (0.5f + 0.5f * std::sin(8.0f * w + 260.0f * u + 90.0f * v));
  Rgb const base = mix(c.sand_low, c.sand_high, dd);
  Rgb const shade = mix(base * 0.28f, c.shade, 0.45f);
  Rgb const sand = mix(shade, base * rr, t) * 0.9f;
  out = mix(sand, c.distance, 0.45f * static_cast<float>(row) / 5.0f);
}

void canyon(Rgb& out, PaintContext ctx, float u, float v) {
  DesertColours const& c = desert_colours();
  float const rim = canyon_rim(ctx, u);
  if (v <= rim) {
    sky(out, ctx.seed, canyon_sky(ctx), u, v);
    return;
  }
  float const w = fbm(ctx.seed ^ 2u, 2.0f * u, 2.0f * v, 4);
  float const b = std::pow(0.5f + 0.5f * std::sin(70.0f * v + 3.0f * w), 1.5f);
  float const band = 0.5f * smoothstep(0.8f, 1.0f, b);
  float const depth = std::max(v - rim, 0.0f);
  // The left wall faces the light; the right one, from the gap's centre
  // on, lies in shadow.
  bool const right = u >= canyon_gap_x(ctx);
  float const light = std::max(right ? 0.35f - 0.2f * depth : 1.0f - 0.6f * depth, 0.08f);
  float const texture = fbm(ctx.seed ^ 9u, 40.0f * u, 40.0f * v, 4);
  float const k = (0.9f + 0.2f * texture) * light;
  Rgb const rock = mix(c.rock_dark, c.rock_light, b);
  out = mix(rock, c.band, band) * k;
  if (right) out += c.shadow_fill;
}

}  // namespace paint
}  // namespace osprane::scenes
