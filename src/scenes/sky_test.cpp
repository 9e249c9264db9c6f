#include "scenes/sky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scenes/noise.h"

namespace osprane::scenes {
namespace {

SkyParams plain() {
  SkyParams p;
  p.sun_x = 0.8f;
  p.sun_y = 0.3f;
  p.zenith = srgb8(47, 92, 158);
  p.horizon = srgb8(242, 192, 142);
  p.horizon_y = 0.62f;
  p.sun = srgb8(255, 194, 122);
  p.glow = 1.1f;
  p.cloud = srgb8(154, 164, 190);
  return p;
}

// Horizon colour plus glow and disc: what the sky is without noise.
Rgb without_noise(SkyParams const& p, float u, float v) {
  float const t = std::clamp((p.horizon_y - v) / p.horizon_y, 0.0f, 1.0f);
  Rgb c = p.horizon + (p.zenith - p.horizon) * std::pow(t, 0.55f);
  float const dx = u - p.sun_x, dy = v - p.sun_y;
  float const d = std::sqrt(dx * dx + dy * dy);
  c += p.sun * ((0.9f * std::exp(-9.0f * d) + 0.35f * std::exp(-2.6f * d)) * p.glow);
  if (p.disc > 0.0f) c = c + (p.sun * p.disc - c) * noise::smoothstep(0.028f, 0.0224f, d);
  return c;
}

TEST(Srgb8, DecodesBothSegments) {
  EXPECT_EQ(srgb8(0, 0, 0), (Rgb{0, 0, 0}));
  EXPECT_FLOAT_EQ(srgb8(255, 0, 0).r, 1.0f);
  EXPECT_FLOAT_EQ(srgb8(10, 0, 0).r, 10.0f / 255.0f / 12.92f);
  EXPECT_NEAR(srgb8(128, 0, 0).r, 0.2158605f, 1e-6f);
}

TEST(Sky, GradientFromHorizonToZenith) {
  SkyParams p = plain();
  p.glow = 0.0f;
  Rgb out;
  paint::sky(out, 1, p, 0.3f, 0.0f);
  EXPECT_NEAR(out.r, p.zenith.r, 1e-6f);
  EXPECT_NEAR(out.g, p.zenith.g, 1e-6f);
  EXPECT_NEAR(out.b, p.zenith.b, 1e-6f);
  paint::sky(out, 1, p, 0.3f, 0.62f);
  EXPECT_EQ(out, p.horizon);
  paint::sky(out, 1, p, 0.3f, 0.31f);
  Rgb const want = p.horizon + (p.zenith - p.horizon) * std::pow(0.5f, 0.55f);
  EXPECT_EQ(out, want);
}

TEST(Sky, AtAndBelowHorizonNoCloudsOrStars) {
  SkyParams p = plain();
  p.disc = 22.0f;
  p.clouds = 0.9f;
  p.stars = 3.0f;
  // Every star cell along these rows would be tested; none may show.
  for (float v : {0.62f, 0.7f, 0.99f}) {
    for (int i = 0; i < 3000; ++i) {
      float const u = static_cast<float>(i) * 0.0005f;
      Rgb out;
      paint::sky(out, 4, p, u, v);
      ASSERT_EQ(out, without_noise(p, u, v)) << u << " " << v;
    }
  }
}

TEST(Sky, WithoutCloudsStarsAndDiscOnlyGradientAndGlow) {
  SkyParams p = plain();
  for (float v : {0.05f, 0.3f, 0.5f})
    for (float u : {0.0f, 0.8f, 1.4f}) {
      Rgb out;
      paint::sky(out, 9, p, u, v);
      EXPECT_EQ(out, without_noise(p, u, v));
    }
}

TEST(Sky, SunDiscInsideAndGlowOutside) {
  SkyParams p = plain();
  p.disc = 22.0f;
  Rgb out;
  paint::sky(out, 1, p, p.sun_x, p.sun_y);
  EXPECT_EQ(out, p.sun * p.disc);
  paint::sky(out, 1, p, p.sun_x + 0.03f, p.sun_y);
  EXPECT_LT(out.r, 3.0f);
  EXPECT_GT(out.r, 1.0f);
}

TEST(Sky, CloudsCoverPartOfTheUpperSky) {
  SkyParams p = plain();
  p.clouds = 0.45f;
  int changed = 0, total = 0;
  for (int j = 0; j < 40; ++j)
    for (int i = 0; i < 60; ++i) {
      float const u = static_cast<float>(i) * 0.025f, v = static_cast<float>(j) * 0.012f;
      Rgb out;
      paint::sky(out, 11, p, u, v);
      ASSERT_TRUE(std::isfinite(out.r) && std::isfinite(out.g) && std::isfinite(out.b));
      changed += !(out == without_noise(p, u, v));
      ++total;
    }
  EXPECT_GT(changed, total / 20);
  EXPECT_LT(changed, total);
}

TEST(Sky, StarsAreSparseSharpAndSeeded) {
  SkyParams p = plain();
  p.glow = 0.0f;
  p.stars = 0.5f;
  int stars = 0;
  float const step = 1.0f / 900.0f;
  for (int j = 0; j < 200; ++j)
    for (int i = 0; i < 900; ++i) {
      float const u = (static_cast<float>(i) + 0.5f) * step, v = (static_cast<float>(j) + 0.5f) * step;
      Rgb out;
      paint::sky(out, 21, p, u, v);
      bool const star = !(out == without_noise(p, u, v));
      std::int32_t const gx = noise::saturate_i32(std::trunc(u * 900.0f));
      std::int32_t const gy = noise::saturate_i32(std::trunc(v * 900.0f));
      ASSERT_EQ(star, noise::hash01(21u ^ 0x5A5Au, gx, gy) > 0.9965f) << i << " " << j;
      stars += star;
    }
  // About 0.35 % of the cells.
  EXPECT_GT(stars, 300);
  EXPECT_LT(stars, 1000);
}

}  // namespace
}  // namespace osprane::scenes
