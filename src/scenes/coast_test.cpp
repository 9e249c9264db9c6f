#include "scenes/coast.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scenes/noise.h"

namespace osprane::scenes {
namespace {

// A seed whose headland stands at the left edge, and one at the right.
std::uint32_t seed_with_headland(bool left) {
  for (std::uint32_t seed = 1;; ++seed)
    if ((noise::hash01(seed, 5, 7) > 0.5f) == left) return seed;
}

TEST(SeaSunset, HeadlandRisesAtItsEdgeAndEndsAtAThird) {
  for (bool left : {true, false}) {
    PaintContext const ctx{seed_with_headland(left), 1.5f};
    float const edge = left ? 0.0f : 1.5f;
    Headland const at_edge = sea_headland(ctx, edge);
    EXPECT_LT(at_edge.top, 0.56f - 0.1f);
    EXPECT_GT(at_edge.foot, 0.56f + 0.03f);
    float const beyond = left ? 0.35f * 1.5f + 0.01f : 1.5f - 0.35f * 1.5f - 0.01f;
    EXPECT_EQ(sea_headland(ctx, beyond).top, 0.56f);
    EXPECT_EQ(sea_headland(ctx, beyond).foot, 0.56f);

    // Above the horizon at the edge: the headland's gradient.
    Rgb out;
    paint::sea_sunset(out, ctx, edge, 0.55f);
    Rgb const want = mix(srgb8(28, 20, 32), srgb8(58, 34, 48), 2.0f * (0.56f - 0.55f));
    EXPECT_EQ(out, want);
    // Just below the horizon: the flat band of the foot colour.
    paint::sea_sunset(out, ctx, edge, 0.565f);
    EXPECT_EQ(out, srgb8(18, 12, 20));
    // Beyond the headland the sky meets the water directly.
    Rgb sky;
    paint::sea_sunset(out, ctx, beyond, 0.55f);
    paint::sky(sky, ctx.seed, sea_sunset_sky(ctx), beyond, 0.55f);
    EXPECT_EQ(out, sky);
  }
}

TEST(SeaSunset, SunAlwaysAboveTheWater) {
  for (std::uint32_t seed = 0; seed < 200; ++seed) {
    SkyParams const s = sea_sunset_sky({seed, 1.5f});
    ASSERT_GE(s.sun_y, 0.45f);
    ASSERT_LE(s.sun_y, 0.5f);
  }
}

TEST(SeaSunset, GlitterUnderTheSun) {
  PaintContext const ctx{3, 1.5f};
  float const sun_x = sea_sunset_sky(ctx).sun_x;
  int bright = 0;
  for (int j = 0; j < 100; ++j)
    for (int i = 0; i < 40; ++i) {
      Rgb out;
      paint::sea_sunset(out, ctx, sun_x - 0.02f + static_cast<float>(i) * 0.001f, 0.6f + static_cast<float>(j) * 0.003f);
      bright += out.r > 1.0f;
    }
  EXPECT_GT(bright, 20);
}

TEST(Lagoon, TrunkBeforeFrondsBeforeSky) {
  PaintContext const ctx{19, 1.5f};
  float const palm_x = 0.86f * 1.5f;
  // Just under the crown the trunk overlaps the first frond samples.
  float const v = 0.19f;
  float const trunk_x = palm_x - 0.25f * (1.0f - v) * (1.0f - v);
  Rgb out;
  paint::lagoon(out, ctx, trunk_x, v);
  EXPECT_EQ(out, srgb8(42, 32, 24));
  // At the crown itself, above the trunk's top: the frond's crown colour.
  paint::lagoon(out, ctx, palm_x - 0.1681f, 0.18f);
  EXPECT_EQ(out, srgb8(14, 36, 16));
  // Far from the palm: the sky.
  Rgb sky;
  paint::lagoon(out, ctx, 0.1f, 0.3f);
  paint::sky(sky, ctx.seed, lagoon_sky(ctx), 0.1f, 0.3f);
  EXPECT_EQ(out, sky);
}

TEST(Lagoon, WaterThenWetThenDrySand) {
  PaintContext const ctx{83, 1.5f};
  Rgb water, sand;
  paint::lagoon(water, ctx, 0.3f, 0.5f);
  paint::lagoon(sand, ctx, 0.3f, 0.98f);
  EXPECT_GT(water.b, water.r);  // turquoise
  EXPECT_GT(sand.r, sand.b);    // sand
}

TEST(Coast, FiniteAndNonNegative) {
  for (std::uint32_t seed : {3u, 44u, 19u})
    for (int j = 0; j <= 100; ++j)
      for (int i = 0; i <= 60; ++i) {
        float const u = static_cast<float>(i) * 0.025f, v = static_cast<float>(j) / 100.0f;
        Rgb a, b;
        paint::sea_sunset(a, {seed, 1.5f}, u, v);
        paint::lagoon(b, {seed, 1.5f}, u, v);
        for (Rgb c : {a, b}) {
          ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b)) << u << " " << v;
          ASSERT_GE(std::min({c.r, c.g, c.b}), 0.0f) << u << " " << v;
        }
      }
}

}  // namespace
}  // namespace osprane::scenes
