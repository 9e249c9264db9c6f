#include "scenes/alpine.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scenes/noise.h"

namespace osprane::scenes {
namespace {

constexpr PaintContext dawn_ctx{11, 1.5f};
constexpr PaintContext blue_ctx{23, 1.5f};

TEST(AlpineSettings, SkyPerTimeOfDay) {
  SkyParams const dawn = alpine_sky(dawn_ctx, false);
  EXPECT_FLOAT_EQ(dawn.sun_x, (0.2f + 0.6f * noise::hash01(11, 1, 7)) * 1.5f);
  EXPECT_FLOAT_EQ(dawn.sun_y, 0.28f + 0.1f * noise::hash01(11, 2, 7));
  EXPECT_FLOAT_EQ(dawn.clouds, 0.35f + 0.2f * noise::hash01(11, 3, 7));
  EXPECT_EQ(dawn.disc, 22.0f);
  EXPECT_EQ(dawn.stars, 0.0f);
  SkyParams const blue = alpine_sky(blue_ctx, true);
  EXPECT_EQ(blue.disc, 0.0f);
  EXPECT_EQ(blue.clouds, 0.0f);
  EXPECT_EQ(blue.stars, 0.5f);
  EXPECT_GT(blue.sun_y, alpine_water_line);  // so no glitter on the water
  EXPECT_EQ(blue.horizon_y, 0.62f);
}

TEST(AlpineSettings, Layers) {
  struct Case { int index; float base, snow; std::uint32_t seed; bool ridged; };
  for (Case c : {Case{0, 0.02f, 0.0f, 15, false}, Case{1, 0.08f, 0.7f, 14, true}, Case{2, 0.16f, 1.0f, 13, true}}) {
    TerrainLayer const l = alpine_layer(11, false, c.index);
    EXPECT_EQ(l.base, c.base);
    EXPECT_EQ(l.snow, c.snow);
    EXPECT_EQ(l.seed, c.seed);
    EXPECT_EQ(l.ridged, c.ridged);
  }
  EXPECT_EQ(alpine_layer(11, false, 0).rock, alpine_layer(11, true, 0).rock);
  EXPECT_FALSE(alpine_layer(11, false, 2).rock == alpine_layer(11, true, 2).rock);
  // Layer seeds wrap.
  EXPECT_EQ(alpine_layer(0xFFFFFFFFu, false, 0).seed, 3u);
}

TEST(Terrain, ProfileForms) {
  TerrainLayer const rounded = alpine_layer(5, false, 0);
  EXPECT_EQ(layer_profile(rounded, 1.3f, true), noise::fbm(rounded.seed, 1.3f, 0.37f, 5) * 0.5f + 0.5f);
  EXPECT_EQ(layer_profile(rounded, 1.3f, false), noise::fbm(rounded.seed, 1.3f, 0.37f, 2) * 0.5f + 0.5f);
  TerrainLayer const rugged = alpine_layer(5, false, 2);
  EXPECT_EQ(layer_profile(rugged, 1.3f, true),
            0.75f * noise::ridged(rugged.seed, 1.3f, 0.37f, 4) +
                0.25f * (noise::fbm(rugged.seed, 0.65f, 1.7f, 3) * 0.5f + 0.5f));
  for (int i = 0; i < 200; ++i) {
    float const u = static_cast<float>(i) * 0.01f;
    for (int k = 0; k < 3; ++k) {
      float const y = alpine_ridge_y(alpine_layer(5, false, k), u);
      ASSERT_LT(y, alpine_horizon_y);
      ASSERT_GT(y, 0.0f);
    }
  }
}

TEST(Terrain, OnTheSunsVerticalLitOnlyByTexture) {
  TerrainLayer const near = alpine_layer(7, false, 0);
  Rgb const light = srgb8(255, 194, 122), haze = srgb8(200, 184, 176);
  float const u = 0.9f, v = 0.61f, ridge = 0.6f;
  Rgb out;
  paint::terrain(out, near, light, haze, u, v, ridge, u);
  float const depth = v - ridge;
  float const tex = noise::fbm(near.seed ^ 77u, 38.0f * u, 38.0f * v, 4);
  float const bright = std::max(0.62f + 0.12f * tex, 0.05f) * (1.0f - std::min(2.5f * depth, 0.45f));
  Rgb const rock = near.rock * bright;
  Rgb const want = rock + (haze - rock) * near.haze;
  EXPECT_NEAR(out.r, want.r, 1e-6f);
  EXPECT_NEAR(out.g, want.g, 1e-6f);
  EXPECT_NEAR(out.b, want.b, 1e-6f);
}

TEST(Terrain, SnowOnlyWhereTheLayerHasIt) {
  // Just under the ridge of the far layer snow whitens the rock; the near
  // layer has the same rock colour with or without the snow field set.
  Rgb const light = srgb8(255, 194, 122), haze = srgb8(200, 184, 176);
  TerrainLayer far = alpine_layer(3, false, 2);
  TerrainLayer bare = far;
  bare.snow = 0.0f;
  int whiter = 0;
  for (int i = 0; i < 100; ++i) {
    float const u = static_cast<float>(i) * 0.015f;
    float const ridge = alpine_ridge_y(far, u);
    Rgb a, b;
    paint::terrain(a, far, light, haze, u, ridge + 0.01f, ridge, 0.7f);
    paint::terrain(b, bare, light, haze, u, ridge + 0.01f, ridge, 0.7f);
    whiter += a.b > b.b + 0.05f;
  }
  EXPECT_GT(whiter, 90);
  TerrainLayer const near = alpine_layer(3, false, 0);
  EXPECT_EQ(near.snow, 0.0f);
}

// A point exactly on a ridge line belongs to the layer; just above it is
// the next layer or the sky. Points are taken on the far ridge where it
// is the highest and clear of the trees.
TEST(Alpine, RidgeLineBelongsToTheLayer) {
  for (bool dusk : {false, true}) {
    PaintContext const ctx = dusk ? blue_ctx : dawn_ctx;
    SkyParams const sky = alpine_sky(ctx, dusk);
    TerrainLayer const layers[3] = {alpine_layer(ctx.seed, dusk, 0), alpine_layer(ctx.seed, dusk, 1),
                                    alpine_layer(ctx.seed, dusk, 2)};
    Rgb const light = dusk ? srgb8(255, 180, 160) : srgb8(255, 194, 122);
    Rgb const haze = dusk ? srgb8(93, 102, 143) : srgb8(200, 184, 176);
    int checked = 0;
    for (int i = 0; i < 150; ++i) {
      float const u = static_cast<float>(i) * 0.01f;
      float const far = alpine_ridge_y(layers[2], u);
      if (!(far < alpine_ridge_y(layers[1], u) && far < alpine_ridge_y(layers[0], u) && far < 0.44f)) continue;
      Rgb on, want;
      paint::alpine(on, ctx, dusk, u, far);
      paint::terrain(want, layers[2], light, haze, u, far, far, sky.sun_x);
      ASSERT_EQ(on, want) << u;
      float const above = std::nextafter(far, 0.0f);
      Rgb sky_out, sky_want;
      paint::alpine(sky_out, ctx, dusk, u, above);
      paint::sky(sky_want, ctx.seed, sky, u, above);
      ASSERT_EQ(sky_out, sky_want) << u;
      ++checked;
    }
    EXPECT_GT(checked, 50) << dusk;
  }
}

TEST(Alpine, TreesRimLitOnlyAtDawn) {
  Rgb const tree = srgb8(12, 20, 13);
  int dawn_trees = 0, dawn_rim = 0, blue_trees = 0;
  for (int i = 0; i < 600; ++i) {
    float const u = static_cast<float>(i) * 0.0025f;
    Rgb a, b;
    paint::alpine(a, {41, 1.5f}, false, u, 0.64f);
    paint::alpine(b, {41, 1.5f}, true, u, 0.64f);
    if (b == tree) ++blue_trees;
    if (a.r >= tree.r && a.r < tree.r + 0.06f && a.b >= tree.b && a.b < tree.b + 0.03f) {
      ++dawn_trees;
      dawn_rim += a.r > tree.r;
    }
  }
  EXPECT_GT(blue_trees, 100);
  EXPECT_EQ(dawn_trees, blue_trees);
  EXPECT_GT(dawn_rim, 0);
}

TEST(Alpine, BlueHourWaterHasNoGlitter) {
  // Glitter is the only thing that can make the water brighter than the
  // reflected land plus the water colour; at blue hour the brightest
  // water is darker than the brightest land above it.
  float water_max = 0.0f, land_max = 0.0f;
  for (int j = 0; j < 60; ++j)
    for (int i = 0; i < 150; ++i) {
      float const u = static_cast<float>(i) * 0.01f, v = static_cast<float>(j) * 0.0166f;
      Rgb out;
      paint::alpine(out, blue_ctx, true, u, v);
      ASSERT_TRUE(std::isfinite(out.r) && std::isfinite(out.g) && std::isfinite(out.b));
      (v > alpine_water_line ? water_max : land_max) = std::max(v > alpine_water_line ? water_max : land_max, out.r);
    }
  EXPECT_LT(water_max, land_max + 0.05f);
}

TEST(Alpine, FiniteAndNonNegativeEverywhere) {
  for (bool dusk : {false, true})
    for (std::uint32_t seed : {11u, 41u, 101u}) {
      for (int j = 0; j <= 80; ++j)
        for (int i = 0; i <= 60; ++i) {
          float const u = static_cast<float>(i) * 0.025f, v = static_cast<float>(j) / 80.0f;
          Rgb out;
          paint::alpine(out, {seed, 1.5f}, dusk, u, v);
          ASSERT_TRUE(std::isfinite(out.r) && std::isfinite(out.g) && std::isfinite(out.b)) << u << " " << v;
          ASSERT_GE(std::min({out.r, out.g, out.b}), 0.0f) << u << " " << v;
        }
    }
}

}  // namespace
}  // namespace osprane::scenes
