#include "geom/crop_geometry.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "base/testing/values.h"

namespace osprane::geom {
namespace {

using osprane::testing::kNaN;
constexpr double W = 6000;
constexpr double H = 4000;

void expect_rect_near(const Rect& got, const Rect& want, double tol = 1e-6) {
  EXPECT_NEAR(got.x0, want.x0, tol);
  EXPECT_NEAR(got.y0, want.y0, tol);
  EXPECT_NEAR(got.x1, want.x1, tol);
  EXPECT_NEAR(got.y1, want.y1, tol);
}

TEST(CropFitAngle, Table) {
  struct Case {
    double angle;
    std::optional<double> aspect;
    Rect want;
  } cases[] = {
      {0, std::nullopt, {0, 0, 1, 1}},
      {0, 1.0, {1.0 / 6, 0, 5.0 / 6, 1}},
      {10, std::nullopt, {0.098484, 0.098484, 0.901516, 0.901516}},
      {-10, std::nullopt, {0.098484, 0.098484, 0.901516, 0.901516}},
      {45, 1.0, {0.264298, 0.146447, 0.735702, 0.853553}},
      // An invalid aspect takes the whole image as the fitted rectangle.
      {0, 0.0, {0, 0, 1, 1}},
      {0, -2.0, {0, 0, 1, 1}},
      {0, kNaN, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    const CropGeometry got = crop_fit_angle(W, H, c.angle, c.aspect);
    expect_rect_near(got.rect, c.want);
    EXPECT_EQ(got.angle, c.angle);
  }
}

TEST(CropFitAngle, StaysInsideAndKeepsTheAspect) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> angle(-45, 45);
  std::uniform_real_distribution<double> log_aspect(-3, 3);
  for (int n = 0; n < 2000; ++n) {
    const double a = std::exp(log_aspect(rng));
    const CropGeometry c = crop_fit_angle(W, H, angle(rng), a);
    ASSERT_TRUE(CropGeometry::is_within_image(c, W, H));
    const double pixel_aspect = (c.rect.x1 - c.rect.x0) * W / ((c.rect.y1 - c.rect.y0) * H);
    ASSERT_NEAR(pixel_aspect / a, 1.0, 1e-9);
  }
}

TEST(CropIsWithinImage, Table) {
  struct Case {
    Rect rect;
    double angle;
    bool inside;
  } cases[] = {
      {{0, 0, 1, 1}, 0, true},
      {{0, 0, 1, 1}, 1, false},
      {{0, 0, 1 + 5e-7, 1}, 0, true},
      {{0, 0, 1 + 2e-6, 1}, 0, false},
      {{-5e-7, -5e-7, 1, 1}, 0, true},
      {{-2e-6, 0, 1, 1}, 0, false},
      {{kNaN, 0, 1, 1}, 0, false},
      {{0, 0, 1, 1}, kNaN, false},
      {{0.5, 0.5, 0.5, 0.5}, 30, true},
      {{0.098484, 0.098484, 0.901516, 0.901516}, 10, true},
      {{0.09, 0.09, 0.91, 0.91}, 10, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CropGeometry::is_within_image({c.rect, c.angle}, W, H), c.inside)
        << c.rect.x0 << " " << c.rect.x1 << " at " << c.angle;
  }
}

TEST(CropWithAngle, Table) {
  struct Case {
    const char* what;
    CropGeometry crop;
    double angle;
    Rect want;
  } cases[] = {
      {"automatic stays automatic", {{0, 0, 1, 1}, 0}, 10, {0.098484, 0.098484, 0.901516, 0.901516}},
      {"kept at 10", {{0.1, 0.1, 0.5, 0.5}, 0}, 10, {0.1, 0.1, 0.5, 0.5}},
      {"kept at 20", {{0.1, 0.1, 0.5, 0.5}, 0}, 20, {0.1, 0.1, 0.5, 0.5}},
      {"shrunk about its centre", {{0, 0, 0.2, 0.2}, 0}, 20, {0.071810, 0.071810, 0.128190, 0.128190}},
      {"too small to shrink, re-centred", {{0.95, 0.3, 1.0, 0.7}, 0}, 40, {0.475, 0.3, 0.525, 0.7}},
      {"centre outside, re-centred", {{0, 0, 0.05, 0.05}, 0}, 30, {0.475, 0.475, 0.525, 0.525}},
      {"automatic at 10 back to 0", crop_fit_angle(W, H, 10, std::nullopt), 0, {0, 0, 1, 1}},
      {"near automatic is not automatic", {{0.0984843, 0.0984843, 0.9015157, 0.9015157}, 10}, 0,
       {0.0984843, 0.0984843, 0.9015157, 0.9015157}},
      {"zero width that still fits is kept", {{0.5, 0.2, 0.5, 0.6}, 0}, 10, {0.5, 0.2, 0.5, 0.6}},
      {"zero width that leaves the image falls back to automatic", {{0, 0, 0, 1}, 0}, 10,
       {0.098484, 0.098484, 0.901516, 0.901516}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CropGeometry got = CropGeometry::with_angle(c.crop, c.angle, W, H);
    expect_rect_near(got.rect, c.want);
    EXPECT_EQ(got.angle, c.angle);
    EXPECT_TRUE(CropGeometry::is_within_image(got, W, H));
  }
}

TEST(CropWithAngle, AutomaticCropFollowsTheAngleExactly) {
  // A crop fitted automatically at one angle is refitted, not kept or shrunk.
  const CropGeometry fitted = crop_fit_angle(W, H, 12, 1.5);
  const CropGeometry turned = CropGeometry::with_angle(fitted, -3, W, H);
  expect_rect_near(turned.rect, crop_fit_angle(W, H, -3, 1.5).rect, 1e-12);
}

TEST(CropWithAngle, ResultIsAlwaysInside) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_real_distribution<double> angle(-45, 45);
  for (int n = 0; n < 3000; ++n) {
    double x0 = unit(rng), x1 = unit(rng), y0 = unit(rng), y1 = unit(rng);
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    const CropGeometry start = CropGeometry::constrained({{x0, y0, x1, y1}, angle(rng)}, W, H);
    const CropGeometry got = CropGeometry::with_angle(start, angle(rng), W, H);
    ASSERT_TRUE(CropGeometry::is_within_image(got, W, H)) << x0 << " " << y0 << " " << x1 << " " << y1;
  }
}

TEST(CropConstrained, Table) {
  struct Case {
    const char* what;
    CropGeometry crop;
    Rect want;
  } cases[] = {
      {"slid to the first inside step", {{0.6, 0.25, 1.1, 0.75}, 0}, {0.490625, 0.25, 0.990625, 0.75}},
      {"shrunk at the centre", {{0, 0, 1, 1}, 10}, {0.098484, 0.098484, 0.901516, 0.901516}},
      {"zero size inside is kept", {{0.5, 0.5, 0.5, 0.5}, 0}, {0.5, 0.5, 0.5, 0.5}},
      {"larger than the image", {{-0.5, -0.5, 1.5, 1.5}, 0}, {0, 0, 1, 1}},
      {"zero width outside slides to the border", {{1.5, 0.2, 1.5, 0.6}, 0}, {1, 0.25, 1, 0.65}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CropGeometry got = CropGeometry::constrained(c.crop, W, H);
    expect_rect_near(got.rect, c.want);
    EXPECT_EQ(got.angle, c.crop.angle);
    EXPECT_TRUE(CropGeometry::is_within_image(got, W, H));
  }
}

TEST(CropConstrained, ShrinksALineAtTheCentre) {
  // A zero-height crop too long to fit at 10 degrees anywhere is shrunk at
  // the centre and keeps its zero height.
  const CropGeometry got = CropGeometry::constrained({{-0.2, 0.5, 1.2, 0.5}, 10}, W, H);
  EXPECT_TRUE(CropGeometry::is_within_image(got, W, H));
  EXPECT_EQ(got.rect.y0, 0.5);
  EXPECT_EQ(got.rect.y1, 0.5);
  EXPECT_NEAR(got.rect.x0 + got.rect.x1, 1.0, 1e-12);
}

TEST(CropConstrained, NaNCoordinateTakesTheAutomaticCrop) {
  const CropGeometry got = CropGeometry::constrained({{kNaN, 0.2, 0.5, 0.6}, 10}, W, H);
  EXPECT_EQ(got, crop_fit_angle(W, H, 10, W / H));
}

TEST(CropOutputToSource, Table) {
  const Affine whole = CropGeometry::output_to_source({{0, 0, 1, 1}, 0}, W, H, W, H);
  EXPECT_EQ(whole, Affine::identity());

  const Affine quarter = CropGeometry::output_to_source({{0.25, 0.25, 0.75, 0.75}, 0}, W, H, 1500, 1000);
  EXPECT_EQ(quarter, (Affine{2, 0, 0, 2, 1500, 1000}));

  const Affine turned = CropGeometry::output_to_source({{0, 0, 1, 1}, 90}, 4000, 4000, 4000, 4000);
  for (Point p : {Point{0, 0}, Point{100, 300}, Point{4000, 1}}) {
    const Point q = Affine::apply(turned, p);
    EXPECT_NEAR(q.x, p.y, 1e-9);
    EXPECT_NEAR(q.y, 4000 - p.x, 1e-9);
  }
}

TEST(CropOutputToSource, AgreesWithTheFrameMap) {
  // The output's corners land on the crop's corners mapped to the source.
  const CropGeometry crop{{0.2, 0.15, 0.7, 0.8}, 7.5};
  const double out_w = 800, out_h = 1300;
  const Affine m = CropGeometry::output_to_source(crop, W, H, out_w, out_h);
  const Point corners_out[] = {{0, 0}, {out_w, 0}, {out_w, out_h}, {0, out_h}};
  const Point corners_frame[] = {{0.2 * W, 0.15 * H}, {0.7 * W, 0.15 * H}, {0.7 * W, 0.8 * H}, {0.2 * W, 0.8 * H}};
  for (int i = 0; i < 4; ++i) {
    const Point a = Affine::apply(m, corners_out[i]);
    const Point b = straightened_to_source(corners_frame[i], crop.angle, W, H);
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
  }
}

TEST(CropGeometry, PositiveAngleTurnsClockwise) {
  // With angle 90 on a square image, the source's top edge shows along the
  // output's right edge.
  const Point p = straightened_to_source({4000, 2000}, 90, 4000, 4000);
  EXPECT_NEAR(p.x, 2000, 1e-9);
  EXPECT_NEAR(p.y, 0, 1e-9);
}

}  // namespace
}  // namespace osprane::geom
