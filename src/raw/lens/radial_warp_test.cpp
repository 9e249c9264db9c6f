#include "raw/lens/radial_warp.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace osprane::raw::vendor {
namespace {

void expect_coefficients(const std::optional<RadialCoefficients>& got, const RadialCoefficients& want) {
  ASSERT_TRUE(got);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR((*got)[i], want[i], 1e-9) << "k" << i;
}

TEST(FitRadialWarp, ReproducesOddPolynomials) {
  expect_coefficients(fit_radial_warp([](double t) { return t; }, 1e-12, 1.0), {1, 0, 0, 0});
  expect_coefficients(fit_radial_warp([](double t) { return 1.02 * t - 0.03 * t * t * t + 0.001 * std::pow(t, 5); },
                                      1e-12, 1.0),
                      {1.02, -0.03, 0.001, 0});
}

TEST(FitRadialWarp, RefusesWhatTheSeventhDegreeCannotFollow) {
  const auto ninth = [](double t) { return std::pow(t, 9); };
  EXPECT_FALSE(fit_radial_warp(ninth, 1e-6, 1.0));
  // The fit's error is largest near t = 1: judged only over t <= 16 / 64
  // a tolerance that fails the whole range passes.
  double whole = 1.0;
  while (fit_radial_warp(ninth, whole / 2, 1.0)) whole /= 2;
  EXPECT_TRUE(fit_radial_warp(ninth, whole / 4, 0.25));
  EXPECT_FALSE(fit_radial_warp(ninth, whole / 4, 1.0));
}

TEST(FitRadialWarp, NonFiniteSamplesGiveNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(fit_radial_warp([&](double t) { return t == 0.5 ? nan : t; }, 1.0, 1.0));
  EXPECT_FALSE(fit_radial_warp([](double t) { return 1.0 / (t - 1.0); }, 1.0, 1.0));
}

TEST(WarpFromForwardMap, InvertsAndFits) {
  expect_coefficients(warp_from_forward_map([](double r) { return r; }, 1.0, 1e-9), {1, 0, 0, 0});
  // A mild barrel mapping in pixels; the fitted inverse maps t = 1 to the
  // radius that F takes to r_max.
  const auto barrel = [](double r) { return r * (1.0 + 0.02 * (r / 1000) * (r / 1000)); };
  const auto k = warp_from_forward_map(barrel, 1100.0, 0.05);
  ASSERT_TRUE(k);
  // g(1) is the radius F maps to r_max.
  const double g1 = (*k)[0] + (*k)[1] + (*k)[2] + (*k)[3];
  EXPECT_NEAR(barrel(g1), 1100.0, 0.1);
}

TEST(WarpFromForwardMap, Refusals) {
  EXPECT_FALSE(warp_from_forward_map([](double r) { return r / 4; }, 1.0, 1.0));             // never reaches
  EXPECT_FALSE(warp_from_forward_map([](double r) { return r < 0.5 ? r : 1.0 - r; }, 1.0, 1.0));  // decreasing
  EXPECT_FALSE(warp_from_forward_map([](double r) { return r; }, 0.0, 1.0));
  EXPECT_FALSE(warp_from_forward_map([](double r) { return r; }, std::numeric_limits<double>::infinity(), 1.0));
  EXPECT_FALSE(warp_from_forward_map([](double) { return std::numeric_limits<double>::quiet_NaN(); }, 1.0, 1.0));
}

}  // namespace
}  // namespace osprane::raw::vendor
