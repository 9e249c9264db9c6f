#include "pipeline/optics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace osprane::pipeline::optics {
namespace {

using geom::Affine;
using geom::Homography;
using geom::Point;

Warp plain(double w, double h) {
  Warp warp;
  warp.w = w;
  warp.h = h;
  return warp;
}

EmbeddedWarp barrel(double k) {
  EmbeddedWarp warp;
  for (auto& plane : warp.planes) plane = {1.0, k, 0.0, 0.0, 0.0, 0.0};
  warp.center = {0.5, 0.5};
  warp.radius = 0.6;
  return warp;
}

TEST(Warp, ChromaticAberrationScalesRedAndBlueAboutTheCentre) {
  Warp warp = plain(1000, 800);
  warp.ca = {0.0003, 0.0, -0.0003};
  const Point p{900, 100};
  const Point green = warp.to_source(1, p);
  EXPECT_EQ(green, p);
  const Point red = warp.to_source(0, p), blue = warp.to_source(2, p);
  EXPECT_NEAR(red.x - 500, 400 * 1.0003, 1e-9);
  EXPECT_NEAR(red.y - 400, -300 * 1.0003, 1e-9);
  EXPECT_NEAR(blue.x - 500, 400 * 0.9997, 1e-9);
  EXPECT_TRUE(warp.per_channel());
  EXPECT_FALSE(plain(10, 10).per_channel());
}

TEST(Warp, EmbeddedModelFollowsItsWeight) {
  EmbeddedLens lens;
  lens.warp = barrel(0.05);
  EmbeddedWarpStage stage;
  for (auto& plane : stage.planes) plane[0] = 1.0;
  stage.center = {0.5, 0.5};
  stage.radius = 0.5;
  lens.stages[1] = stage;

  Warp off = plain(600, 400);
  off.lens = lens;
  off.lens_dist = 0.0;
  EXPECT_EQ(off.corrected_to_source_real(1, {50, 60}), (Point{50, 60}));
  EXPECT_FALSE(off.needs_f64());
  EXPECT_FALSE(off.per_channel());

  Warp once = off, twice = off;
  once.lens_dist = 1.0;
  twice.lens_dist = 2.0;
  EXPECT_TRUE(once.needs_f64());
  const Point p{50, 60};
  const Point a = once.corrected_to_source_real(1, p), b = twice.corrected_to_source_real(1, p);
  EXPECT_NEAR(b.x - p.x, 2 * (a.x - p.x), 1e-9);
  EXPECT_NEAR(b.y - p.y, 2 * (a.y - p.y), 1e-9);
  EXPECT_GT(std::hypot(a.x - p.x, a.y - p.y), 1.0);
}

TEST(Warp, BrownConradyMatchesTheFormula) {
  EmbeddedWarp model;
  model.planes[1] = {0.98, 0.03, -0.01, 0.002, 0.001, -0.002};
  model.center = {0.45, 0.55};
  model.radius = 0.7;
  Warp warp = plain(1200, 800);
  warp.lens = EmbeddedLens{model, std::nullopt, {}};
  warp.lens_dist = 1.0;
  const Point p{1000, 100};
  const double qx = 0.45 * 1200, qy = 0.55 * 800, t = 1200 * 0.7;
  const double ux = (p.x - qx) / t, uy = (p.y - qy) / t, r2 = ux * ux + uy * uy;
  const auto& c = model.planes[1];
  const double radial = c[0] + c[1] * r2 + c[2] * r2 * r2 + c[3] * r2 * r2 * r2;
  const double dx = radial * ux + 2 * c[4] * ux * uy + c[5] * (r2 + 2 * ux * ux);
  const double dy = radial * uy + c[4] * (r2 + 2 * uy * uy) + 2 * c[5] * ux * uy;
  const Point s = warp.corrected_to_source_real(1, p);
  EXPECT_NEAR(s.x, qx + t * dx, 1e-9);
  EXPECT_NEAR(s.y, qy + t * dy, 1e-9);
}

TEST(EmbeddedStage, RadiusIsClampedAndReciprocalDivides) {
  EmbeddedWarpStage stage;
  for (auto& plane : stage.planes) {
    plane[0] = 1.0;
    plane[1] = 0.5;  // m = 1 + 0.5 r
    plane[17] = 0.0;
    plane[18] = 0.2;  // r held at 0.2 beyond
  }
  stage.center = {0.5, 0.5};
  stage.radius = 0.5;  // t = 500 on a 1000 x 1000 image
  const Point far = embedded_stage_real(stage, 0, {900, 500}, 1000, 1000);  // u = 0.8
  EXPECT_NEAR(far.x, 500 + 500 * 0.8 * 1.1, 1e-9);
  stage.reciprocal = true;
  const Point divided = embedded_stage_real(stage, 0, {900, 500}, 1000, 1000);
  EXPECT_NEAR(divided.x, 500 + 500 * 0.8 / 1.1, 1e-9);
  // Inside the range the polynomial uses r itself; the tangential terms
  // use the unclamped r².
  stage.reciprocal = false;
  stage.planes[0][16] = 0.01;  // p2, along x
  const Point near = embedded_stage_real(stage, 0, {550, 500}, 1000, 1000);  // u = 0.1
  EXPECT_NEAR(near.x, 500 + 500 * (0.1 * 1.05 + 0.01 * (0.01 + 2 * 0.01)), 1e-9);
}

TEST(Warp, ManualVignettingStopsGrowingBeyondOneAndAHalfHalfDiagonals) {
  Warp warp = plain(400, 300);  // half diagonal 250
  warp.vig_stops = 1.0;
  warp.vig_power = 2.0;
  EXPECT_FLOAT_EQ(warp.gain(200, 150), 1.0f);
  EXPECT_FLOAT_EQ(warp.gain(200 + 250, 150), 2.0f);
  EXPECT_EQ(warp.gain(200 + 375, 150), warp.gain(200 + 500, 150));
  EXPECT_FLOAT_EQ(warp.gain(200 + 375, 150), static_cast<float>(std::exp2(2.25)));
  EXPECT_TRUE(warp.has_gain());
}

TEST(Warp, SuppliedVignetteIsWeighted) {
  EmbeddedVignette v{{0.5, 0, 0, 0, 0}, {0.5, 0.5}, 0.5};
  EXPECT_DOUBLE_EQ(embedded_vignette_gain(v, 100, 50, 100, 100), 1.5);  // r² = 1
  EXPECT_DOUBLE_EQ(embedded_vignette_gain(v, 75, 50, 100, 100), 1.125);  // r² = 0.25
  Warp warp = plain(100, 100);
  warp.lens = EmbeddedLens{std::nullopt, v, {}};
  EXPECT_FALSE(warp.has_gain());
  warp.lens_vig = 2.0;
  EXPECT_TRUE(warp.has_gain());
  EXPECT_FLOAT_EQ(warp.gain(100, 50), 2.0f);
}

TEST(Warp, PerspectiveIsInvertedInCentredCoordinates) {
  Warp warp = plain(2000, 1000);
  warp.persp = Homography{{1, 0, 0.1, 0, 1, 0, 0, 0, 1}};  // shift right by 0.1 half-long-sides
  warp.persp_inv = *Homography::inverse(warp.persp);
  const Point c = warp.to_corrected({1100, 500});
  EXPECT_NEAR(c.x, 1000, 1e-9);
  EXPECT_NEAR(c.y, 500, 1e-9);
}

TEST(Warp, FrameCoverageIsDecidedByGreenWithHalfAPixelMargin) {
  Warp warp = plain(100, 80);
  const Affine identity;
  ASSERT_TRUE(warp.frame(identity, 0, 0));
  EXPECT_EQ(warp.frame(identity, 10, 20)->source, (Point{10.5, 20.5}));
  Warp shifted = warp;
  shifted.persp = Homography{{1, 0, 0.02, 0, 1, 0, 0, 0, 1}};
  shifted.persp_inv = *Homography::inverse(shifted.persp);  // sources move left by one pixel
  EXPECT_TRUE(shifted.covers(identity, 0, 0));              // -0.5 is still inside
  EXPECT_FALSE(shifted.covers(Affine{1, 0, 0, 1, -0.1, 0}, 0, 0));
}

TEST(Warp, BlockCoverageIsConservative) {
  Warp warp = plain(640, 480);
  warp.k1 = 0.15;
  warp.persp = Homography{{1, 0.05, 0, -0.03, 1, 0, 0.08, -0.05, 1}};
  warp.persp_inv = *Homography::inverse(warp.persp);
  EmbeddedLens lens;
  lens.warp = barrel(-0.04);
  warp.lens = lens;
  warp.lens_dist = 1.0;
  const Affine map{1.1, 0, 0, 1.1, -32, -24};  // a slightly enlarged view
  EXPECT_EQ(warp.block_coverage(map, 5, 5, 0, 10), Coverage::Mixed);
  EXPECT_EQ(warp.block_coverage(map, 300, 332, 200, 232), Coverage::All);
  EXPECT_EQ(warp.block_coverage(Affine{1, 0, 0, 1, 2000, 0}, 0, 32, 0, 32), Coverage::None);
  std::mt19937 rng(3);
  int decided = 0;
  for (int i = 0; i < 400; ++i) {
    const std::uint32_t x0 = rng() % 620, y0 = rng() % 460, x1 = x0 + 1 + rng() % 32, y1 = y0 + 1 + rng() % 32;
    const Coverage c = warp.block_coverage(map, x0, x1, y0, y1);
    if (c == Coverage::Mixed) continue;
    ++decided;
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) ASSERT_EQ(warp.covers(map, x, y), c == Coverage::All) << x << "," << y;
  }
  EXPECT_GT(decided, 200);
}

TEST(ReorientLens, Rotate90MovesCentresAndTurnsTangentialTerms) {
  EmbeddedLens lens;
  EmbeddedWarp w = barrel(0.01);
  w.center = {0.25, 0.5};
  w.planes[0][4] = 0.002;  // p1, along y
  w.planes[0][5] = 0.003;  // p2, along x
  lens.warp = w;
  lens.vignette = EmbeddedVignette{{0.1, 0, 0, 0, 0}, {0.25, 0.5}, 0.7};
  const EmbeddedLens turned = reorient_lens(lens, geom::Orientation::Rotate90, 6000, 4000);
  EXPECT_NEAR(turned.warp->center.x, 0.5, 1e-12);
  EXPECT_NEAR(turned.warp->center.y, 0.25, 1e-12);
  EXPECT_NEAR(turned.vignette->center.x, 0.5, 1e-12);
  EXPECT_NEAR(turned.vignette->center.y, 0.25, 1e-12);
  // (x, y) -> (H - y, x): a vector (p2, p1) becomes (-p1, p2).
  EXPECT_NEAR(turned.warp->planes[0][5], -0.002, 1e-12);
  EXPECT_NEAR(turned.warp->planes[0][4], 0.003, 1e-12);
  EXPECT_EQ(turned.warp->radius, w.radius);
  EXPECT_EQ(reorient_lens(lens, geom::Orientation::Normal, 6000, 4000), lens);
  const EmbeddedLens mirrored = reorient_lens(lens, geom::Orientation::FlipH, 6000, 4000);
  EXPECT_NEAR(mirrored.warp->planes[0][5], -0.003, 1e-12);
  EXPECT_NEAR(mirrored.warp->planes[0][4], 0.002, 1e-12);
}

TEST(ReorientLens, TurnedModelMapsTurnedPoints) {
  // Correcting the turned image with the turned model lands where the
  // stored model lands, turned.
  EmbeddedLens lens;
  EmbeddedWarp w;
  w.planes[1] = {0.97, 0.04, -0.01, 0.0, 0.003, -0.002};
  w.center = {0.4, 0.6};
  w.radius = 0.55;
  lens.warp = w;
  for (const geom::Orientation o : geom::kAllOrientations) {
    Warp stored = plain(600, 400);
    stored.lens = lens;
    stored.lens_dist = 1.0;
    const bool swap = geom::swaps_axes(o);
    Warp shown = plain(swap ? 400 : 600, swap ? 600 : 400);
    shown.lens = reorient_lens(lens, o, 600, 400);
    shown.lens_dist = 1.0;
    const Point p{123, 321};
    const Point a = develop::settings::turn_pixel_point(stored.corrected_to_source_real(1, p), 600, 400, o);
    const Point b = shown.corrected_to_source_real(1, develop::settings::turn_pixel_point(p, 600, 400, o));
    EXPECT_NEAR(a.x, b.x, 1e-9) << geom::orientation_name(o);
    EXPECT_NEAR(a.y, b.y, 1e-9) << geom::orientation_name(o);
  }
}

TEST(Warp, EqualityAndDebugTextSeeEveryBit) {
  Warp a = plain(10, 10);
  Warp b = a;
  EXPECT_EQ(a, b);
  b.k1 = std::nextafter(0.0, 1.0);
  EXPECT_NE(a, b);
  EXPECT_NE(a.debug_text(), b.debug_text());
  b = a;
  b.ca[1] = -0.0;
  EXPECT_NE(a.debug_text(), b.debug_text());
  Warp nan = a;
  nan.vig_power = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(nan, nan);
  EXPECT_NE(a.debug_text().find("vig_power: 4.0"), std::string::npos) << a.debug_text();
}

}  // namespace
}  // namespace osprane::pipeline::optics
