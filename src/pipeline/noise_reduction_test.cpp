#include "pipeline/noise_reduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "color/spaces.h"
#include "develop/settings.h"
#include "pipeline/filters.h"
#include "pipeline/masks.h"
#include "pipeline/prepare.h"
#include "raster/blur.h"

namespace osprane::pipeline::noise_reduction {
namespace {

using develop::settings::DevelopSettings;
using raster::Image;
using raster::Rgb;

DevelopSettings nr(double lum, double detail, double color, double color_detail, double smooth) {
  DevelopSettings s;
  s.detail.nr_luminance = lum;
  s.detail.nr_detail = detail;
  s.detail.nr_color = color;
  s.detail.nr_color_detail = color_detail;
  s.detail.nr_color_smoothness = smooth;
  return s;
}

Image<Rgb> noisy(std::size_t w, std::size_t h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.7f, 1.3f);
  return raster::from_fn(w, h, [&](std::size_t x, std::size_t) {
    const float b = x < w / 2 ? 0.05f : 0.4f;
    return Rgb{b * d(rng), b * d(rng) * 0.9f, b * d(rng) * 1.1f};
  });
}

TEST(NrParams, FilterWidthsFollowTheSettingsAndTheScale) {
  const float b = raster::box_sigma(1.0f);
  NrParams p = nr_params(nr(50, 0, 0, 50, 50), 1.0f);
  ASSERT_TRUE(p.luminance.has_value());
  EXPECT_FALSE(p.color.has_value());
  EXPECT_FLOAT_EQ(p.luminance->sigma, 2.25f);
  EXPECT_FLOAT_EQ(p.luminance->eps, 0.0645f);
  EXPECT_NEAR(p.luminance->amount, 0.7071f, 1e-4f);

  p = nr_params(nr(50, 0, 0, 50, 50), 0.25f);
  EXPECT_EQ(p.luminance->sigma, 1.0f);
  const float f = (0.5625f / b) * (0.5625f / b);
  EXPECT_FLOAT_EQ(p.luminance->amount, std::sqrt(0.5f) * std::min(f, 1.0f));
  EXPECT_FLOAT_EQ(p.luminance->eps, 0.00403125f);

  EXPECT_FLOAT_EQ(nr_params(nr(50, 100, 0, 50, 50), 1.0f).luminance->eps, 0.02075f);

  p = nr_params(nr(0, 0, 25, 50, 0), 1.0f);
  EXPECT_FALSE(p.luminance.has_value());
  ASSERT_TRUE(p.color.has_value());
  EXPECT_FLOAT_EQ(p.color->sigma, 3.0f);
  EXPECT_FLOAT_EQ(p.color->amount, 0.1875f);
  EXPECT_FLOAT_EQ(nr_params(nr(0, 0, 25, 50, 100), 1.0f).color->sigma, 6.0f);

  // Scale: clamped to 0..1, not-a-number counts as 1; a tiny scale leaves
  // the parts out.
  EXPECT_EQ(nr_params(nr(50, 0, 25, 50, 0), std::numeric_limits<float>::quiet_NaN()),
            nr_params(nr(50, 0, 25, 50, 0), 1.0f));
  EXPECT_EQ(nr_params(nr(50, 0, 25, 50, 0), 7.0f), nr_params(nr(50, 0, 25, 50, 0), 1.0f));
  EXPECT_EQ(nr_params(nr(50, 0, 25, 50, 0), 0.01f), NrParams{});
  EXPECT_EQ(nr_params(nr(0, 0, 0, 50, 50), 1.0f), NrParams{});
}

TEST(ApplyNr, SettingsAtZeroLeaveTheImageAlone) {
  Image<Rgb> img = noisy(40, 30, 1);
  const Image<Rgb> before = img;
  apply_nr(img, nr_params(nr(0, 25, 0, 50, 50), 1.0f));
  EXPECT_EQ(img, before);
}

TEST(ApplyNr, LuminanceChangesOnlyBrightness) {
  Image<Rgb> img = noisy(60, 40, 2);
  const Image<Rgb> before = img;
  const NrParams p = nr_params(nr(60, 20, 0, 50, 50), 1.0f);
  apply_nr(img, p);
  const filters::Plane log_l = raster::map(before, prepare::log_lum);
  const filters::Plane q = filters::guided(log_l, p.luminance->sigma, p.luminance->eps);
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    const float g = std::exp2((q.pixels[i] - log_l.pixels[i]) * p.luminance->amount);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(img.pixels[i][c], before.pixels[i][c] * g);
  }
  // Smoother: the spread of log luminance within the flat halves shrinks.
  const auto spread = [](const Image<Rgb>& im) {
    double s = 0, s2 = 0;
    for (std::size_t y = 0; y < im.height; ++y)
      for (std::size_t x = 35; x < 55; ++x) {
        const double v = prepare::log_lum(im.at(x, y));
        s += v;
        s2 += v * v;
      }
    const double n = 20.0 * static_cast<double>(im.height);
    return s2 / n - (s / n) * (s / n);
  };
  EXPECT_LT(spread(img), spread(before) * 0.7);
}

TEST(ApplyNr, ColourKeepsEachPixelsLuminance) {
  Image<Rgb> img = noisy(60, 40, 3);
  const Image<Rgb> before = img;
  apply_nr(img, nr_params(nr(0, 0, 80, 0, 50), 1.0f));
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    EXPECT_NEAR(color::luminance_2020(img.pixels[i]), color::luminance_2020(before.pixels[i]),
                1e-5f * color::luminance_2020(before.pixels[i]));
  // Negative results clamp to 0: a saturated red next to a saturated blue.
  Image<Rgb> sat = raster::from_fn(20, 4, [](std::size_t x, std::size_t) {
    return x < 10 ? Rgb{1.0f, 0.0f, 0.0f} : Rgb{0.0f, 0.0f, 1.0f};
  });
  apply_nr(sat, NrParams{std::nullopt, ColorNr{3.0f, 1.5f}});
  for (const Rgb& p : sat.pixels)
    for (float c : p) EXPECT_GE(c, 0.0f);
}

}  // namespace
}  // namespace osprane::pipeline::noise_reduction
