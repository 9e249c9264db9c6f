#include "scenes/desert.h"

#include <gtest/gtest.h>

#include <cmath>

namespace osprane::scenes {
namespace {

TEST(Dunes, FarthestCrestLineBand) {
  for (std::uint32_t seed : {7u, 57u, 127u}) {
    PaintContext const ctx{seed, 1.5f};
    for (int i = 0; i <= 300; ++i) {
      float const x = static_cast<float>(i) * 0.005f;
      float const line = dune_crest_line(ctx, 4, x);
      ASSERT_GE(line, 0.19f - 1e-6f) << x;
      ASSERT_LE(line, 0.27f + 1e-6f) << x;
    }
  }
}

TEST(Dunes, NearestRowBelowAllLinesSkyAboveAll) {
  PaintContext const ctx{7, 1.5f};
  int sand_checked = 0;
  for (int i = 0; i <= 150; ++i) {
    float const u = static_cast<float>(i) * 0.01f;
    // Above row 4's crest: the sky.
    float const top = dune_crest_line(ctx, 4, u);
    Rgb out, sky;
    paint::dunes(out, ctx, u, top - 0.01f);
    float min_line = 1.0f;
    for (int k = 0; k < 5; ++k) min_line = std::min(min_line, dune_crest_line(ctx, k, u));
    if (min_line >= top - 0.01f) {
      paint::sky(sky, ctx.seed, dunes_sky(ctx), u, top - 0.01f);
      ASSERT_EQ(out, sky) << u;
    }
    // Below every line, and below row 0's in particular: row 0 has no
    // distance colour mixed in, and it is the darkest/most saturated.
    float const v = std::max(dune_crest_line(ctx, 0, u), 0.9f) + 0.05f;
    if (v < 1.0f) {
      paint::dunes(out, ctx, u, v);
      ASSERT_GT(out.r, 2.0f * out.b) << u;
      ++sand_checked;
    }
    // Everything under v = 0.27 is sand: never the sky's colour.
    paint::dunes(out, ctx, u, 0.28f);
    paint::sky(sky, ctx.seed, dunes_sky(ctx), u, 0.28f);
    ASSERT_FALSE(out == sky) << u;
  }
  EXPECT_GT(sand_checked, 100);
}

TEST(Canyon, SkyDownToTheRimDeepestAtTheCentre) {
  PaintContext const ctx{17, 1.5f};
  float const cx = canyon_gap_x(ctx);
  for (float u : {cx - 0.5f, cx - 0.1f, cx + 0.2f}) {
    float const rim = canyon_rim(ctx, u);
    Rgb out, sky;
    paint::canyon(out, ctx, u, rim);
    paint::sky(sky, ctx.seed, canyon_sky(ctx), u, rim);
    EXPECT_EQ(out, sky) << u;
    paint::canyon(out, ctx, u, rim + 0.01f);
    EXPECT_FALSE(out == sky) << u;
  }
  // Away from the gap's centre the rim rises (smaller v), apart from the
  // noise's wobble of at most 0.08.
  EXPECT_LT(canyon_rim(ctx, cx - 0.6f), canyon_rim(ctx, cx) - 0.3f);
  EXPECT_LT(canyon_rim(ctx, cx + 0.6f), canyon_rim(ctx, cx) - 0.3f);
}

TEST(Canyon, GapCentreTakesTheShadowedWall) {
  PaintContext const ctx{79, 2.0f / 3.0f};
  float const cx = canyon_gap_x(ctx);
  Rgb at, left;
  paint::canyon(at, ctx, cx, 0.95f);
  paint::canyon(left, ctx, std::nextafter(cx, 0.0f), 0.95f);
  // The lit wall is brighter by far; the shadowed one carries the fill.
  EXPECT_GT(left.r, 1.5f * at.r);
  EXPECT_GE(at.b, (srgb8(106, 74, 96) * 0.12f).b);
}

TEST(Desert, FiniteAndNonNegative) {
  for (std::uint32_t seed : {7u, 17u, 79u})
    for (int j = 0; j <= 100; ++j)
      for (int i = 0; i <= 60; ++i) {
        float const u = static_cast<float>(i) * 0.025f, v = static_cast<float>(j) / 100.0f;
        Rgb a, b;
        paint::dunes(a, {seed, 1.5f}, u, v);
        paint::canyon(b, {seed, 1.5f}, u, v);
        for (Rgb c : {a, b}) {
          ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b)) << u << " " << v;
          ASSERT_GE(std::min({c.r, c.g, c.b}), 0.0f) << u << " " << v;
        }
      }
}

}  // namespace
}  // namespace osprane::scenes
