#include "scenes/fields.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scenes/noise.h"

namespace osprane::scenes {
namespace {

TEST(Lavender, TrunkWinsOverTheField) {
  PaintContext const ctx{9, 1.5f};
  float const x = lavender_tree_x(ctx);
  // Below the crown's reach, over the sky and over the field.
  for (float v : {0.441f, 0.449f, 0.451f, 0.4535f}) {
    Rgb out;
    paint::lavender_field(out, ctx, x + 0.003f, v);
    EXPECT_EQ(out, srgb8(26, 20, 16)) << v;
  }
  Rgb out;
  paint::lavender_field(out, ctx, x + 0.003f, 0.455f);
  EXPECT_FALSE(out == srgb8(26, 20, 16));
}

TEST(Lavender, JustBelowTheHorizonTendsToTheDistanceColour) {
  PaintContext const ctx{89, 1.5f};
  Rgb const distance = srgb8(232, 184, 160);
  for (float u : {0.1f, 0.75f, 1.3f}) {
    if (std::fabs(u - lavender_tree_x(ctx)) < 0.1f) continue;
    float const v = 0.45f + 1e-6f;
    Rgb out;
    paint::lavender_field(out, ctx, u, v);
    // 60 % of the distance colour plus 40 % of the dim near colour.
    EXPECT_GT(out.r, 0.6f * distance.r) << u;
    EXPECT_LT(out.r, 0.6f * distance.r + 0.4f * 0.6f) << u;
  }
}

TEST(Lavender, SkyAboveTheHorizonAwayFromTheTree) {
  PaintContext const ctx{9, 1.5f};
  float const u = lavender_tree_x(ctx) > 0.75f ? 0.1f : 1.4f;
  Rgb out, sky;
  paint::lavender_field(out, ctx, u, 0.2f);
  paint::sky(sky, ctx.seed, lavender_sky(ctx), u, 0.2f);
  EXPECT_EQ(out, sky);
}

TEST(Forest, GroundLinesAndNearestRows) {
  PaintContext const ctx{5, 1.5f};
  Rgb const row5 = forest_row_colour(5), row6 = forest_row_colour(6);
  for (int i = 0; i < 300; ++i) {
    float const u = static_cast<float>(i) * 0.005f;
    Rgb out;
    paint::forest_rows(out, ctx, u, 0.95f);
    ASSERT_TRUE(out == row5 || out == row6) << u;
    // Below row 1's ground something of a row always covers the fog.
    paint::forest_rows(out, ctx, u, 0.51f);
    bool any = false;
    for (int k = 1; k <= 6; ++k) any |= out == forest_row_colour(k);
    ASSERT_TRUE(any) << u;
  }
  EXPECT_EQ(forest_row_ground(1), 0.5f);
  EXPECT_EQ(forest_row_ground(6), 1.0f);
  EXPECT_EQ(forest_row_colour(6), srgb8(12, 28, 16));
}

TEST(Forest, FogShowsAboveTheTrees) {
  PaintContext const ctx{73, 1.5f};
  Rgb out;
  paint::forest_rows(out, ctx, 0.5f, 0.0f);
  EXPECT_EQ(out, srgb8(184, 196, 192));
}

TEST(Forest, GlowAtTheRaySource) {
  PaintContext const ctx{5, 1.5f};
  float const x = forest_ray_source_x(ctx);
  Rgb base, out;
  paint::forest_rows(base, ctx, x, 0.1f);
  paint::forest_fog(out, ctx, x, 0.1f);
  float const m0 = 0.5f + 0.5f * noise::fbm(5u ^ 154u, 9.0f * std::atan2(0.0f, 0.0f), 0.0f, 4);
  float const light = 0.7f * (m0 * m0 * m0) + 1.6f;
  EXPECT_NEAR(out.r, base.r + srgb8(255, 240, 200).r * light, 1e-5f);
  EXPECT_GT(light, 1.6f);
}

TEST(Fields, FiniteAndNonNegative) {
  for (std::uint32_t seed : {5u, 9u, 73u, 89u})
    for (int j = 0; j <= 100; ++j)
      for (int i = 0; i <= 60; ++i) {
        float const u = static_cast<float>(i) * 0.025f, v = static_cast<float>(j) / 100.0f;
        Rgb a, b;
        paint::lavender_field(a, {seed, 1.5f}, u, v);
        paint::forest_fog(b, {seed, 1.5f}, u, v);
        for (Rgb c : {a, b}) {
          ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b)) << u << " " << v;
          ASSERT_GE(std::min({c.r, c.g, c.b}), 0.0f) << u << " " << v;
        }
      }
}

}  // namespace
}  // namespace osprane::scenes
