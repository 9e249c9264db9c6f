#include "pipeline/defringe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "base/testing/values.h"
#include "color/perceptual.h"
#include "develop/settings.h"

namespace osprane::pipeline::defringe {
namespace {

using develop::settings::DevelopSettings;
using raster::Image;
using raster::Rgb;

using osprane::testing::kNaNf;

Rgb from_lch(float L, float C, float hue_degrees) {
  const float h = hue_degrees * static_cast<float>(M_PI) / 180.0f;
  return color::from_oklab(color::mats(), {L, C * std::cos(h), C * std::sin(h)});
}

// Black on the left, white on the right, the test colour on the edge.
Image<Rgb> edge_with(const Rgb& colour, bool flat = false) {
  Image<Rgb> image = raster::from_fn(20, 9, [&](std::size_t x, std::size_t) {
    if (flat) return colour;
    return x < 10 ? Rgb{0, 0, 0} : Rgb{1, 1, 1};
  });
  image.at(10, 4) = colour;
  return image;
}

DevelopSettings purple(double amount) {
  DevelopSettings s;
  s.optics.defringe_purple_amount = amount;
  return s;
}

DevelopSettings green(double amount) {
  DevelopSettings s;
  s.optics.defringe_green_amount = amount;
  return s;
}

Rgb lab_of(const Rgb& p) { return color::to_oklab(color::mats(), p); }

TEST(MinFilter, MatchesTheWindowExtremesAndSkipsNaN) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> d(-1, 1);
  Image<float> plane = raster::from_fn(13, 11, [&](auto, auto) { return d(rng); });
  plane.at(3, 3) = kNaNf;
  plane.at(0, 10) = kNaNf;
  for (const std::size_t radius : {0u, 1u, 2u, 5u, 30u}) {
    for (const bool max : {false, true}) {
      const Image<float> out = min_filter(plane, radius, max);
      for (std::size_t y = 0; y < 11; ++y) {
        for (std::size_t x = 0; x < 13; ++x) {
          float want = kNaNf;
          for (std::size_t j = y > radius ? y - radius : 0; j <= std::min<std::size_t>(y + radius, 10); ++j)
            for (std::size_t i = x > radius ? x - radius : 0; i <= std::min<std::size_t>(x + radius, 12); ++i)
              want = max ? std::fmax(want, plane.at(i, j)) : std::fmin(want, plane.at(i, j));
          if (std::isnan(want)) EXPECT_TRUE(std::isnan(out.at(x, y)));
          else EXPECT_EQ(out.at(x, y), want) << x << "," << y << " r" << radius;
        }
      }
    }
  }
  const Image<float> all_nan = raster::from_fn(3, 3, [](auto, auto) { return kNaNf; });
  EXPECT_TRUE(std::isnan(min_filter(all_nan, 1, false).at(1, 1)));
}

TEST(Defringe, FullStrengthNeutralisesAPurpleEdgePixel) {
  const Rgb violet = from_lch(0.55f, 0.12f, 300.0f);
  ASSERT_GE(std::min({violet[0], violet[1], violet[2]}), 0.0f);
  for (const double amount : {8.0, 20.0}) {
    Image<Rgb> image = edge_with(violet);
    defringe(image, purple(amount), 1.0);
    const Rgb lab = lab_of(image.at(10, 4));
    EXPECT_NEAR(lab[0], 0.55f, 1e-4);
    EXPECT_NEAR(lab[1], 0.0f, 1e-4);
    EXPECT_NEAR(lab[2], 0.0f, 1e-4);
    EXPECT_EQ(image.at(3, 4), (Rgb{0, 0, 0}));
  }
  // Half strength at amount 4.
  Image<Rgb> half = edge_with(violet);
  defringe(half, purple(4), 1.0);
  EXPECT_NEAR(std::hypot(lab_of(half.at(10, 4))[1], lab_of(half.at(10, 4))[2]), 0.06f, 1e-3);
}

TEST(Defringe, LeavesPixelsThatFailATest) {
  struct Case {
    const char* name;
    Image<Rgb> image;
    DevelopSettings settings;
  };
  DevelopSettings disabled = purple(10);
  disabled.disabled_sections = {"optics"};
  const Case cases[] = {
      {"both amounts 0", edge_with(from_lch(0.55f, 0.12f, 300)), DevelopSettings{}},
      {"optics off", edge_with(from_lch(0.55f, 0.12f, 300)), disabled},
      {"flat region", edge_with(from_lch(0.55f, 0.12f, 300), true), purple(20)},
      {"chroma below 0.015", edge_with(from_lch(0.55f, 0.012f, 300)), purple(20)},
      {"green outside the purple band", edge_with(from_lch(0.6f, 0.1f, 150)), purple(20)},
      {"nine degrees beyond the green band", edge_with(from_lch(0.6f, 0.1f, 171)), green(20)},
  };
  for (const Case& c : cases) {
    Image<Rgb> image = c.image;
    defringe(image, c.settings, 1.0);
    EXPECT_EQ(image, c.image) << c.name;
  }
}

TEST(Defringe, GreenBandAndHueWrap) {
  Image<Rgb> inside = edge_with(from_lch(0.6f, 0.1f, 150));
  defringe(inside, green(8), 1.0);
  EXPECT_NEAR(std::hypot(lab_of(inside.at(10, 4))[1], lab_of(inside.at(10, 4))[2]), 0.0f, 1e-4);

  // A purple band from 348 to 360 degrees reaches 2 degrees across 0.
  DevelopSettings wrap = purple(8);
  wrap.optics.defringe_purple_hue_lo = 90;
  wrap.optics.defringe_purple_hue_hi = 100;
  Image<Rgb> across = edge_with(from_lch(0.6f, 0.1f, 2));
  defringe(across, wrap, 1.0);
  const float c = std::hypot(lab_of(across.at(10, 4))[1], lab_of(across.at(10, 4))[2]);
  EXPECT_NEAR(c, 0.1f * 0.15625f, 2e-3);  // weight 1 - smoothstep(0.25)
}

TEST(Defringe, BandEndsInEitherOrder) {
  DevelopSettings a = purple(6), b = purple(6);
  a.optics.defringe_purple_hue_lo = 30;
  a.optics.defringe_purple_hue_hi = 70;
  b.optics.defringe_purple_hue_lo = 70;
  b.optics.defringe_purple_hue_hi = 30;
  for (const float hue : {270.0f, 285.0f, 300.0f, 330.0f}) {
    Image<Rgb> x = edge_with(from_lch(0.5f, 0.1f, hue)), y = x;
    defringe(x, a, 1.0);
    defringe(y, b, 1.0);
    EXPECT_EQ(x, y) << hue;
  }
}

TEST(Defringe, WindowFollowsTheScale) {
  // The fringe pixel sits three columns from the edge: a window of radius 2
  // (amount 20 at scale 0.25: 1.75 rounds to 2) does not see the edge, one
  // of radius 7 does.
  Image<Rgb> image = raster::from_fn(30, 9, [](std::size_t x, std::size_t) { return x < 10 ? Rgb{0, 0, 0} : Rgb{1, 1, 1}; });
  const Rgb violet = from_lch(0.55f, 0.12f, 300.0f);
  for (std::size_t y = 0; y < 9; ++y)
    for (std::size_t x = 13; x < 20; ++x) image.at(x, y) = violet;
  Image<Rgb> small = image, large = image, zero = image;
  defringe(small, purple(20), 0.25);
  defringe(large, purple(20), 1.0);
  defringe(zero, purple(20), 0.0);  // radius clamped to 1
  EXPECT_EQ(small.at(16, 4), violet);
  EXPECT_NE(large.at(16, 4), violet);
  EXPECT_NE(zero.at(13, 4), violet);  // radius 1 still sees the white column 12
}

}  // namespace
}  // namespace osprane::pipeline::defringe
