#include "pipeline/masks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/parallel.h"
#include "base/testing/values.h"
#include "color/perceptual.h"
#include "color/spaces.h"
#include "develop/local/brush_stroke.h"
#include "develop/local/mask.h"
#include "pipeline/testing/mask_scene.h"

namespace osprane::pipeline::masks {
namespace {

using develop::settings::BrushStroke;
using develop::settings::Mask;
using develop::settings::MaskComponent;
using develop::settings::MaskOp;
using develop::settings::MaskShape;
using geom::Point;
using raster::Rgb;
using testing::MaskScene;

using osprane::testing::kNaNf;

BrushStroke stroke(std::vector<Point> points, double size, double feather = 0.0, double flow = 100.0,
                   double density = 100.0) {
  BrushStroke s;
  s.points = std::move(points);
  s.size = size;
  s.feather = feather;
  s.flow = flow;
  s.density = density;
  return s;
}

Plane alpha_of(const MaskShape& shape, const MaskScene& scene) { return shape_alpha(shape, scene.inputs()); }

bool all_equal(const Plane& p, float v) {
  for (float x : p.pixels)
    if (x != v) return false;
  return true;
}

// ---- Brush dabs ------------------------------------------------------------

TEST(PushDabs, SpacingDuplicatesAndRefusals) {
  std::vector<Point> dabs;
  EXPECT_TRUE(push_dabs(dabs, std::nullopt, {5, 5}, 8.0));
  EXPECT_EQ(dabs.size(), 1u);
  EXPECT_FALSE(push_dabs(dabs, Point{5, 5}, {5 + 1e-7, 5}, 8.0));  // within 1e-6
  EXPECT_FALSE(push_dabs(dabs, Point{5, 5}, {kNaNf, 5}, 8.0));
  EXPECT_FALSE(push_dabs(dabs, std::nullopt, {std::numeric_limits<double>::infinity(), 5}, 8.0));
  EXPECT_EQ(dabs.size(), 1u);
  // 10 pixels with R = 8: n = ceil(10 / 2) = 5, four between and the point.
  EXPECT_TRUE(push_dabs(dabs, Point{5, 5}, {15, 5}, 8.0));
  ASSERT_EQ(dabs.size(), 6u);
  for (std::size_t i = 1; i <= 5; ++i) EXPECT_DOUBLE_EQ(dabs[i].x, 5.0 + 2.0 * static_cast<double>(i));
  // Tiny radii still space dabs half a pixel apart.
  std::vector<Point> fine;
  push_dabs(fine, Point{0, 0}, {3, 0}, 0.1);
  EXPECT_EQ(fine.size(), 6u);
}

TEST(PushPressures, StepsFromAExcludedToBIncluded) {
  std::vector<float> p;
  push_pressures(p, 0, 0.2f, 1.0f);
  EXPECT_TRUE(p.empty());
  push_pressures(p, 5, 0.2f, 1.0f);
  ASSERT_EQ(p.size(), 5u);
  const float want[] = {0.36f, 0.52f, 0.68f, 0.84f, 1.0f};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(p[i], want[i], 1e-6f);
}

TEST(BrushDabs, RadiusPressuresAndFlow) {
  const MaskScene scene = MaskScene::make(100, 100);
  // Lout = 100 output pixels; size 0.08 gives R = 8.
  BrushStroke s = stroke({{0.1, 0.1}, {0.2, 0.1}}, 0.08, 50.0, 40.0, 250.0);
  s.pressure = {0.2f, 1.0f};
  const BrushDabs d = brush_dabs(s, scene.frame, 100, 100);
  EXPECT_DOUBLE_EQ(d.radius, 8.0);
  EXPECT_DOUBLE_EQ(d.hard, 4.0);
  EXPECT_FLOAT_EQ(d.flow, 0.4f);
  EXPECT_FLOAT_EQ(d.density, 1.0f);
  ASSERT_EQ(d.centres.size(), 6u);
  ASSERT_EQ(d.pressures.size(), 6u);
  const float want[] = {0.2f, 0.36f, 0.52f, 0.68f, 0.84f, 1.0f};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(d.pressures[i], want[i], 1e-6f);
  EXPECT_DOUBLE_EQ(d.centres[0].x, 10.0);
  EXPECT_DOUBLE_EQ(d.centres[5].x, 20.0);

  // Pressure 0: a tenth of the radius (at least half a pixel) and no flow.
  BrushDabs z = d;
  z.pressures[0] = 0.0f;
  const Dab dab = z.dab(0);
  EXPECT_DOUBLE_EQ(dab.radius, 0.8);
  EXPECT_DOUBLE_EQ(dab.hard, 0.4);
  EXPECT_EQ(dab.flow, 0.0f);
  z.radius = 2.0;
  EXPECT_DOUBLE_EQ(z.dab(0).radius, 0.5);
  z.pressures[0] = kNaNf;  // counts as absent
  EXPECT_DOUBLE_EQ(z.dab(0).radius, 2.0);

  // A tiny brush still paints half-pixel dabs.
  EXPECT_DOUBLE_EQ(brush_dabs(stroke({{0.5, 0.5}}, 0.001), scene.frame, 100, 100).radius, 0.5);
}

TEST(BrushDabs, HostileStrokeStaysBounded) {
  const MaskScene scene = MaskScene::make(200, 150);
  BrushStroke s = stroke({}, 0.0);
  for (int i = 0; i < 5000; ++i) {
    const double far = i % 2 == 0 ? -1e9 : 1e9;
    s.points.push_back({far, i % 3 == 0 ? 1e6 : -1e6});
  }
  s.points.push_back({0.5, 0.5});
  const BrushDabs d = brush_dabs(s, scene.frame, 200, 150);
  EXPECT_LE(d.centres.size(), kMaxStrokeDabs);
  EXPECT_GT(d.centres.size(), kMaxStrokeDabs / 2);
  // Every dab lies within the margin around the photo.
  for (const Point& c : d.centres) {
    EXPECT_GE(c.x, -200.0 * kStrokeMargin - 1e-6);
    EXPECT_LE(c.x, 200.0 * (1.0 + kStrokeMargin) + 1e-6);
    EXPECT_GE(c.y, -150.0 * kStrokeMargin - 1e-6);
    EXPECT_LE(c.y, 150.0 * (1.0 + kStrokeMargin) + 1e-6);
  }
  // Rendering it touches only the window.
  MaskShape::Brush brush{{s}};
  const Plane a = alpha_of(MaskShape{brush}, scene);
  EXPECT_EQ(a.pixels.size(), 200u * 150u);
}

// ---- Brush painting ----------------------------------------------------------

// Three dabs of a hard brush a hundredth of a pixel apart all cover the
// centre pixel fully.
Plane three_dabs(double flow, double density) {
  const MaskScene scene = MaskScene::make(40, 40);
  BrushStroke s = stroke({{0.5, 0.5}, {0.50025, 0.5}, {0.5005, 0.5}}, 0.2, 0.0, flow, density);
  return alpha_of(MaskShape{MaskShape::Brush{{s}}}, scene);
}

TEST(Brush, FlowBuildsUpAndDensityCaps) {
  EXPECT_FLOAT_EQ(three_dabs(50, 100).at(20, 20), 0.875f);
  EXPECT_FLOAT_EQ(three_dabs(50, 60).at(20, 20), 0.6f);
  // One and two dabs: 0.5 and 0.75.
  const MaskScene scene = MaskScene::make(40, 40);
  EXPECT_FLOAT_EQ(alpha_of(MaskShape{MaskShape::Brush{{stroke({{0.5, 0.5}}, 0.2, 0, 50)}}}, scene).at(20, 20), 0.5f);
  EXPECT_FLOAT_EQ(
      alpha_of(MaskShape{MaskShape::Brush{{stroke({{0.5, 0.5}, {0.5001, 0.5}}, 0.2, 0, 50)}}}, scene).at(20, 20),
      0.75f);
}

TEST(Brush, EraseMultipliesByOneMinusCoverage) {
  const MaskScene scene = MaskScene::make(40, 40);
  BrushStroke paint = stroke({{0.5, 0.5}}, 0.2);
  BrushStroke erase = stroke({{0.5, 0.5}}, 0.2, 0.0, 25.0);
  erase.erase = true;
  const Plane a = alpha_of(MaskShape{MaskShape::Brush{{paint, erase}}}, scene);
  EXPECT_FLOAT_EQ(a.at(20, 20), 0.75f);
  EXPECT_TRUE(all_equal(alpha_of(MaskShape{MaskShape::Brush{{erase}}}, scene), 0.0f));
}

TEST(Brush, FeatherFallsOffToTheRim) {
  const MaskScene scene = MaskScene::make(101, 101);
  // R = 20 pixels, hard core 10.
  const Plane a = alpha_of(MaskShape{MaskShape::Brush{{stroke({{0.5, 0.5}}, 20.0 / 101.0, 50.0)}}}, scene);
  EXPECT_FLOAT_EQ(a.at(50, 50), 1.0f);
  EXPECT_FLOAT_EQ(a.at(59, 50), 1.0f);   // d = 9.005 inside the core
  EXPECT_NEAR(a.at(65, 50), 0.5f, 0.02f);  // d = 15: half way
  EXPECT_EQ(a.at(71, 50), 0.0f);          // d = 21 beyond the rim
}

TEST(Brush, AutoMaskStopsAtAnEdge) {
  // Dark left half, bright right half; a stroke on the dark side near the edge.
  MaskScene scene = MaskScene::make(60, 40, [](std::size_t x, std::size_t) {
    return x < 30 ? Rgb{0.02f, 0.02f, 0.02f} : Rgb{0.8f, 0.8f, 0.8f};
  });
  BrushStroke s = stroke({{22.0 / 60.0, 0.5}}, 15.0 / 60.0);
  const Plane plain = alpha_of(MaskShape{MaskShape::Brush{{s}}}, scene);
  s.auto_mask = true;
  const Plane masked = alpha_of(MaskShape{MaskShape::Brush{{s}}}, scene);
  EXPECT_GT(plain.at(33, 20), 0.9f);
  EXPECT_LT(masked.at(33, 20), 0.05f);
  EXPECT_GT(masked.at(25, 20), 0.9f);
}

TEST(Brush, SameBitsForAnyThreadCount) {
  MaskScene scene = MaskScene::make(300, 200, [](std::size_t x, std::size_t y) {
    const float v = 0.05f + 0.9f * static_cast<float>((x * 7 + y * 13) % 17) / 17.0f;
    return Rgb{v, v * 0.8f, 0.3f};
  });
  BrushStroke s = stroke({{0.1, 0.1}, {0.9, 0.4}, {0.3, 0.9}}, 0.05, 60.0, 70.0, 90.0);
  s.auto_mask = true;
  s.pressure = {0.3f, 1.0f, 0.5f};
  const MaskShape shape{MaskShape::Brush{{s}}};
  Plane one;
  {
    base::PoolThreadLimit limit(1);
    one = alpha_of(shape, scene);
  }
  EXPECT_EQ(alpha_of(shape, scene), one);
}

// ---- Gradients and ranges --------------------------------------------------

TEST(Linear, FullAtTheStartNoneBeyondTheEnd) {
  const MaskScene scene = MaskScene::make(100, 50);
  const Plane a = alpha_of(MaskShape{MaskShape::Linear{{0.2, 0.5}, {0.8, 0.5}}}, scene);
  EXPECT_EQ(a.at(5, 25), 1.0f);
  EXPECT_EQ(a.at(95, 25), 0.0f);
  EXPECT_NEAR(a.at(49, 10), 0.5f, 0.03f);
  // Start equal to end: t = 0 everywhere, alpha 1, no division by zero.
  EXPECT_TRUE(all_equal(alpha_of(MaskShape{MaskShape::Linear{{0.3, 0.3}, {0.3, 0.3}}}, scene), 1.0f));
}

TEST(Radial, ZeroFeatherKeepsAOnePercentRim) {
  const MaskScene scene = MaskScene::make(201, 201);
  MaskShape::Radial r{{0.5, 0.5}, 0.4, 0.2, 0.0, 0.0, true};
  const Plane a = alpha_of(MaskShape{r}, scene);
  EXPECT_EQ(a.at(100, 100), 0.0f);
  EXPECT_EQ(a.at(100 + 78, 100), 0.0f);  // 0.975 of rx
  EXPECT_EQ(a.at(100, 100 + 45), 1.0f);  // beyond ry
  EXPECT_EQ(a.at(0, 0), 1.0f);
  // Rotated by 90 degrees the long axis is vertical.
  r.angle = 90.0;
  r.invert = false;
  const Plane b = alpha_of(MaskShape{r}, scene);
  EXPECT_EQ(b.at(100, 100 + 70), 1.0f);
  EXPECT_EQ(b.at(100 + 70, 100), 0.0f);
}

TEST(ColorRange, ToleranceAndDistance) {
  EXPECT_FLOAT_EQ(color_range_tolerance(0), 0.015f);
  EXPECT_FLOAT_EQ(color_range_tolerance(100), 0.075f);
  EXPECT_FLOAT_EQ(color_range_tolerance(250), 0.075f);
  EXPECT_FLOAT_EQ(color_range_tolerance(-5), 0.015f);

  const Rgb red{0.6f, 0.05f, 0.04f}, blue{0.05f, 0.1f, 0.7f};
  MaskScene scene = MaskScene::make(20, 10, [&](std::size_t x, std::size_t) { return x < 10 ? red : blue; });
  scene.exposure = 1.0f;
  // The sample in the compressed, exposure-scaled Oklab space.
  Rgb c = red;
  for (float& v : c) v = v * 2.0f / (v * 2.0f + 1.0f);
  const auto lab = color::to_oklab(color::mats(), c);
  MaskShape::ColorRange range{{{lab[0], lab[1], lab[2]}}, 0.0};
  const Plane a = alpha_of(MaskShape{range}, scene);
  EXPECT_EQ(a.at(3, 3), 1.0f);
  EXPECT_EQ(a.at(15, 3), 0.0f);
  // Lightness counts half: an L offset of 0.014 is a distance of 0.007.
  range.samples[0][0] += 0.014;
  EXPECT_EQ(alpha_of(MaskShape{range}, scene).at(3, 3), 1.0f);
  range.samples[0][0] += 0.02;
  EXPECT_EQ(alpha_of(MaskShape{range}, scene).at(3, 3), 0.0f);
  EXPECT_TRUE(all_equal(alpha_of(MaskShape{MaskShape::ColorRange{}}, scene), 0.0f));
}

TEST(LuminanceRange, BandOfLogLuminance) {
  // log luminance from -8 to +4 stops across the row.
  MaskScene scene = MaskScene::make(121, 2);
  for (std::size_t y = 0; y < 2; ++y)
    for (std::size_t x = 0; x < 121; ++x) scene.log_l.at(x, y) = -8.0f + 0.1f * static_cast<float>(x);
  const Plane a = alpha_of(MaskShape{MaskShape::LuminanceRange{0.5, 0.5, 0.0, 0.0}}, scene);
  for (std::size_t x = 0; x < 121; ++x) {
    if (x == 60) EXPECT_NEAR(a.at(x, 0), 1.0f, 1e-3f);  // -2 stops
    else EXPECT_EQ(a.at(x, 0), 0.0f) << x;
  }
  // Exposure shifts the band.
  scene.exposure = 1.0f;
  EXPECT_NEAR(alpha_of(MaskShape{MaskShape::LuminanceRange{0.5, 0.5, 0.0, 0.0}}, scene).at(50, 0), 1.0f, 1e-3f);
  scene.exposure = 0.0f;
  const Plane wide = alpha_of(MaskShape{MaskShape::LuminanceRange{0.25, 0.75, 0.1, 0.1}}, scene);
  EXPECT_EQ(wide.at(60, 1), 1.0f);
  EXPECT_EQ(wide.at(5, 1), 0.0f);
  EXPECT_EQ(wide.at(118, 1), 0.0f);
  EXPECT_GT(wide.at(25, 1), 0.0f);
  EXPECT_LT(wide.at(25, 1), 1.0f);
}

// ---- AI shapes without data, estimates, dispatch ------------------------------

TEST(ShapeAlpha, KindsWithoutDataGiveZerosOrTheEstimate) {
  MaskScene scene = MaskScene::make(64, 48, [](std::size_t x, std::size_t y) {
    const bool centre = x > 20 && x < 44 && y > 14 && y < 40;
    return centre ? Rgb{0.6f, 0.4f, 0.3f} : Rgb{0.1f, 0.12f, 0.15f};
  });
  EXPECT_TRUE(all_equal(alpha_of(MaskShape{MaskShape::DepthRange{0.1, 0.9, 0.2}}, scene), 0.0f));
  EXPECT_TRUE(all_equal(alpha_of(MaskShape{MaskShape::Landscape{"mountain"}}, scene), 0.0f));
  EXPECT_TRUE(all_equal(alpha_of(MaskShape{MaskShape::Prompt{"dog", std::nullopt, {}, 0.0}}, scene), 0.0f));
  EXPECT_TRUE(all_equal(alpha_of(MaskShape{MaskShape::Object{}}, scene), 0.0f));

  const Plane subject = alpha_of(MaskShape{MaskShape::Subject{}}, scene);
  MaskShape::Object hinted;
  hinted.hint = {{0.5, 0.5}};
  EXPECT_EQ(alpha_of(MaskShape{hinted}, scene), subject);
  EXPECT_EQ(alpha_of(MaskShape{MaskShape::People{}}, scene), subject);
  // The estimate favours the centre.
  EXPECT_GT(subject.at(32, 26), subject.at(2, 2));
  const Plane background = alpha_of(MaskShape{MaskShape::Background{}}, scene);
  for (std::size_t i = 0; i < subject.pixels.size(); ++i) EXPECT_EQ(background.pixels[i], 1.0f - subject.pixels[i]);
}

TEST(ShapeAlpha, SkyEstimateFindsBrightBlueTop) {
  MaskScene scene = MaskScene::make(40, 60, [](std::size_t, std::size_t y) {
    return y < 20 ? Rgb{0.3f, 0.5f, 1.2f} : Rgb{0.05f, 0.06f, 0.04f};
  });
  const Plane sky = alpha_of(MaskShape{MaskShape::Sky{}}, scene);
  EXPECT_GT(sky.at(20, 3), 0.8f);
  EXPECT_LT(sky.at(20, 55), 0.05f);
}

TEST(ShapeAlpha, BackgroundOfAPersonMatteIsItsComplement) {
  MaskScene scene = MaskScene::make(32, 24);
  Mattes mattes;
  Matte person = raster::from_fn(32, 24, [](std::size_t x, std::size_t) { return std::uint8_t(x * 8); });
  mattes.push(MatteKind::Person, person);
  scene.mattes = &mattes;
  const Plane subject = alpha_of(MaskShape{MaskShape::Subject{}}, scene);
  const Plane background = alpha_of(MaskShape{MaskShape::Background{}}, scene);
  for (std::size_t y = 0; y < 24; ++y) {
    for (std::size_t x = 0; x < 32; ++x) {
      EXPECT_NEAR(subject.at(x, y), static_cast<float>(x * 8) / 255.0f, 1e-6f);
      EXPECT_EQ(background.at(x, y), 1.0f - subject.at(x, y));
    }
  }
}

// ---- Mask evaluation -----------------------------------------------------------

MaskShape left_half() { return MaskShape{MaskShape::Linear{{0.45, 0.5}, {0.55, 0.5}}}; }
MaskShape top_half() { return MaskShape{MaskShape::Linear{{0.5, 0.45}, {0.5, 0.55}}}; }
MaskShape everything() { return MaskShape{MaskShape::Linear{{0.5, 0.5}, {0.5, 0.5}}}; }

Mask mask_of(std::vector<std::pair<MaskOp, MaskShape>> parts, bool invert = false) {
  Mask m;
  m.id = 7;
  m.invert = invert;
  for (auto& [op, shape] : parts) m.components.push_back(MaskComponent{std::nullopt, op, false, shape});
  return m;
}

TEST(EvaluateOne, CombinesComponentsInOrder) {
  const MaskScene scene = MaskScene::make(40, 40);
  const auto in = scene.inputs();
  const Plane left = shape_alpha(left_half(), in), top = shape_alpha(top_half(), in);
  // A lone subtract is that shape, not an empty mask.
  EXPECT_EQ(evaluate_one(mask_of({{MaskOp::Subtract, left_half()}}), in), left);
  // A first intersect stays empty until an add.
  EXPECT_TRUE(all_equal(evaluate_one(mask_of({{MaskOp::Intersect, left_half()}}), in), 0.0f));
  EXPECT_EQ(evaluate_one(mask_of({{MaskOp::Intersect, left_half()}, {MaskOp::Add, top_half()}}), in), top);
  // Two adds: the larger value; a full subtract clears.
  const Plane both = evaluate_one(mask_of({{MaskOp::Add, left_half()}, {MaskOp::Add, top_half()}}), in);
  for (std::size_t i = 0; i < both.pixels.size(); ++i)
    EXPECT_EQ(both.pixels[i], std::max(left.pixels[i], top.pixels[i]));
  EXPECT_TRUE(all_equal(
      evaluate_one(mask_of({{MaskOp::Add, left_half()}, {MaskOp::Add, top_half()}, {MaskOp::Subtract, everything()}}),
                   in),
      0.0f));
  const Plane inter = evaluate_one(mask_of({{MaskOp::Add, left_half()}, {MaskOp::Intersect, top_half()}}), in);
  EXPECT_EQ(inter.at(5, 5), 1.0f);
  EXPECT_EQ(inter.at(35, 5), 0.0f);
  EXPECT_EQ(inter.at(5, 35), 0.0f);
}

TEST(EvaluateOne, InversionsApplyAtTheirOwnStage) {
  const MaskScene scene = MaskScene::make(40, 40);
  const auto in = scene.inputs();
  Mask m = mask_of({{MaskOp::Add, left_half()}, {MaskOp::Add, top_half()}}, true);
  m.components[1].invert = true;
  const Plane got = evaluate_one(m, in);
  const Plane left = shape_alpha(left_half(), in), top = shape_alpha(top_half(), in);
  for (std::size_t i = 0; i < got.pixels.size(); ++i)
    EXPECT_EQ(got.pixels[i], 1.0f - std::max(left.pixels[i], 1.0f - top.pixels[i]));
}

TEST(EvaluateOne, AmountScalesWithoutClamping) {
  const MaskScene scene = MaskScene::make(20, 20);
  const auto in = scene.inputs();
  Mask m = mask_of({{MaskOp::Add, left_half()}});
  const Plane full = evaluate_one(m, in);
  m.adjust.amount = 0.0;
  EXPECT_TRUE(all_equal(evaluate_one(m, in), 0.0f));
  m.adjust.amount = 150.0;
  const Plane more = evaluate_one(m, in);
  EXPECT_EQ(more.at(0, 0), 1.5f);
  for (std::size_t i = 0; i < full.pixels.size(); ++i) EXPECT_EQ(more.pixels[i], full.pixels[i] * 1.5f);
  m.adjust.amount = 100.00001;
  EXPECT_EQ(evaluate_one(m, in), full);
}

TEST(EvaluateOne, RefinementFollowsTheEdgesOfTheImage) {
  MaskScene scene = MaskScene::make(100, 80, [](std::size_t x, std::size_t) {
    return x < 60 ? Rgb{0.02f, 0.02f, 0.02f} : Rgb{0.9f, 0.9f, 0.9f};
  });
  const auto in = scene.inputs();
  Mask m = mask_of({{MaskOp::Add, MaskShape{MaskShape::Linear{{0.3, 0.5}, {0.7, 0.5}}}}});
  const Plane raw = evaluate_one(m, in);
  m.refine = 100.0;
  const Plane hundred = evaluate_one(m, in);
  m.refine = 200.0;
  EXPECT_EQ(evaluate_one(m, in), hundred);
  // sigma 0.04 · 100 = 4 pixels, the whole filtered plane.
  EXPECT_EQ(hundred, guided_cross(scene.log_l, raw, 4.0f, 0.02f));
  // refine 25: sigma max(1, 1) and half way.
  m.refine = 25.0;
  const Plane g = guided_cross(scene.log_l, raw, 1.0f, 0.02f);
  const Plane quarter = evaluate_one(m, in);
  for (std::size_t i = 0; i < raw.pixels.size(); ++i)
    EXPECT_EQ(quarter.pixels[i], raw.pixels[i] + (g.pixels[i] - raw.pixels[i]) * 0.5f);
  // Across the edge the refined mask drops to the dark side's level.
  EXPECT_LT(hundred.at(62, 40), raw.at(62, 40));
}

TEST(EvaluateOne, RefinementWidthUsesTheFullOutputOfAWindow) {
  MaskScene scene = MaskScene::make(50, 40, [](std::size_t x, std::size_t y) {
    const float v = 0.05f + 0.8f * static_cast<float>((x / 7 + y / 5) % 2);
    return Rgb{v, v, v};
  });
  Mask m = mask_of({{MaskOp::Add, left_half()}});
  const Plane raw = evaluate_one(m, scene.inputs());
  m.refine = 50.0;
  scene.frame.view = geometry::ViewWindow{10, 10, 500, 400};
  const Plane got = evaluate_one(m, scene.inputs());
  // sigma = 0.04 · 0.5 · 500 = 10 pixels, blend sqrt(0.5).
  const Plane g = guided_cross(scene.log_l, raw, 10.0f, 0.02f);
  const float blend = std::sqrt(0.5f);
  for (std::size_t i = 0; i < raw.pixels.size(); ++i)
    EXPECT_EQ(got.pixels[i], raw.pixels[i] + (g.pixels[i] - raw.pixels[i]) * blend);
}

TEST(Evaluate, SkipsHiddenAndEmptyMasks) {
  const MaskScene scene = MaskScene::make(16, 16);
  std::vector<Mask> masks;
  masks.push_back(mask_of({{MaskOp::Add, left_half()}}));
  masks.back().id = 1;
  masks.push_back(mask_of({{MaskOp::Add, top_half()}}));
  masks.back().id = 2;
  masks.back().visible = false;
  masks.push_back(mask_of({}));
  masks.back().id = 3;
  masks.push_back(mask_of({{MaskOp::Add, top_half()}}));
  masks.back().id = 4;
  masks.back().adjust.exposure = 0.7;
  const auto got = evaluate(masks, scene.inputs());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, 1u);
  EXPECT_EQ(got[1].id, 4u);
  EXPECT_EQ(got[1].adjust.exposure, 0.7);
  EXPECT_EQ(got[1].alpha, shape_alpha(top_half(), scene.inputs()));
}

TEST(Chromaticity, DividesByLuminanceWithAFloor) {
  const raster::Image<Rgb> img{raster::PixelList<Rgb>{{0.5f, 0.5f, 0.5f}, {0, 0, 1e-9f}, {1, 0, 0}}, 3, 1};
  const auto c = chromaticity(img);
  for (float v : c.pixels[0]) EXPECT_NEAR(v, 1.0f, 1e-6f);
  EXPECT_NEAR(c.pixels[1][2], 1e-3f, 1e-9f);
  EXPECT_NEAR(c.pixels[2][0], 1.0f / 0.2627f, 1e-5f);
  EXPECT_NEAR(color::luminance_2020(c.pixels[2]), 1.0f, 1e-6f);
}

}  // namespace
}  // namespace osprane::pipeline::masks
