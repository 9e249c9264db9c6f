#include "scenes/aurora.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scenes/alpine.h"
#include "scenes/noise.h"

namespace osprane::scenes {
namespace {

TEST(Aurora, WaterLineIsPaintedDirectly) {
  for (float u : {0.1f, 0.7f, 1.3f}) {
    Rgb scene, land;
    paint::aurora_night(scene, {21, 1.5f}, u, aurora_water_line);
    paint::aurora(land, {21, 1.5f}, u, aurora_water_line);
    EXPECT_EQ(scene, land) << u;
    paint::aurora_night(scene, {21, 1.5f}, u, 0.8f);
    EXPECT_FALSE(scene == land);
  }
}

TEST(Aurora, MountainsAreDimmedTerrainSnowIncluded) {
  SkyParams const sky = aurora_sky();
  TerrainLayer const far = aurora_layer(60, 1);
  EXPECT_EQ(far.snow, 0.9f);
  EXPECT_EQ(aurora_layer(60, 0).snow, 0.0f);
  int checked = 0;
  for (int i = 0; i < 150; ++i) {
    float const u = static_cast<float>(i) * 0.01f;
    TerrainLayer const near = aurora_layer(60, 0);
    float const near_ridge = aurora_horizon_y - layer_height(near, near.frequency * u, true);
    float const ridge = aurora_horizon_y - layer_height(far, far.frequency * u, true);
    float const v = ridge + 0.005f;  // in the far layer's snow
    if (!(v < near_ridge)) continue;
    Rgb out, rock;
    paint::aurora(out, {60, 1.5f}, u, v);
    paint::terrain(rock, far, srgb8(44, 138, 96), srgb8(10, 20, 24), u, v, ridge, sky.sun_x);
    ASSERT_EQ(out, rock * 0.35f) << u;
    ++checked;
  }
  EXPECT_GT(checked, 50);
}

TEST(Aurora, NothingFarBelowTheCurtain) {
  // Just above the ridges and more than 0.1 under the curtain's lower
  // edge, the colour is the sky's.
  int checked = 0;
  for (std::uint32_t seed : {4u, 21u, 60u, 77u, 90u})
    for (int i = 0; i < 150; ++i) {
      float const u = static_cast<float>(i) * 0.01f;
      float const yb = 0.4f + 0.12f * noise::fbm(seed ^ 0xA0u, 0.9f * u, 1.0f, 4);
      float const v = yb + 0.1001f;
      TerrainLayer const far = aurora_layer(seed, 1), near = aurora_layer(seed, 0);
      if (v >= aurora_horizon_y - layer_height(far, far.frequency * u, true) ||
          v >= aurora_horizon_y - layer_height(near, near.frequency * u, true))
        continue;
      Rgb out, sky;
      paint::aurora(out, {seed, 1.5f}, u, v);
      paint::sky(sky, seed, aurora_sky(), u, v);
      EXPECT_NEAR(out.g, sky.g, 1e-9f) << u;
      ++checked;
    }
  EXPECT_GT(checked, 5);
}

TEST(Aurora, CurtainIsGreenAboveItsEdge) {
  float green = 0, sky_green = 0;
  for (int i = 0; i < 150; ++i) {
    float const u = static_cast<float>(i) * 0.01f;
    float const yb = 0.4f + 0.12f * noise::fbm(4u ^ 0xA0u, 0.9f * u, 1.0f, 4);
    Rgb out, sky;
    paint::aurora(out, {4, 1.5f}, u, yb - 0.01f);
    paint::sky(sky, 4, aurora_sky(), u, yb - 0.01f);
    green += out.g;
    sky_green += sky.g;
    ASSERT_GT(out.g, out.r);
  }
  EXPECT_GT(green, sky_green + 100.0f);
}

TEST(Aurora, FiniteAndNonNegative) {
  for (std::uint32_t seed : {21u, 60u})
    for (int j = 0; j <= 100; ++j)
      for (int i = 0; i <= 60; ++i) {
        Rgb out;
        float const u = static_cast<float>(i) * 0.025f, v = static_cast<float>(j) / 100.0f;
        paint::aurora_night(out, {seed, 1.5f}, u, v);
        ASSERT_TRUE(std::isfinite(out.r) && std::isfinite(out.g) && std::isfinite(out.b));
        ASSERT_GE(std::min({out.r, out.g, out.b}), 0.0f) << u << " " << v;
      }
}

}  // namespace
}  // namespace osprane::scenes
