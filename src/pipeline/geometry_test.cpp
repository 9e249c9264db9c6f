#include "pipeline/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/parallel.h"
#include "base/testing/shared_data.h"
#include "develop/settings.h"
#include "lensdb/lens_db.h"
#include "pipeline/testing/images.h"
#include "raster/orient.h"
#include "raster/resample.h"

namespace osprane::pipeline::geometry {
namespace {

using develop::settings::DevelopSettings;
using geom::Affine;
using geom::Orientation;
using geom::Point;
using raster::Image;
using raster::Rgb;

Image<Rgb> noise(std::size_t w, std::size_t h, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  return raster::from_fn(w, h, [&](std::size_t, std::size_t) { return Rgb{d(rng), d(rng), d(rng)}; });
}

DevelopSettings oriented(Orientation o) {
  DevelopSettings s;
  s.orientation = o;
  return s;
}

TEST(Frame, OrientationSwapsTheOrientedSize) {
  const Frame f = Frame::with_lens(6000, 4000, oriented(Orientation::Rotate90), true, nullptr);
  EXPECT_EQ(f.ow, 4000);
  EXPECT_EQ(f.oh, 6000);
  EXPECT_FALSE(f.warp);
  const SamplePlan plan = f.sample_plan(6000, 4000, 4000, 6000);
  EXPECT_EQ(plan.kind, SampleKind::Direct);
  EXPECT_FALSE(plan.prescale);
  EXPECT_EQ(plan.src_ow, 4000u);
}

TEST(Frame, PrescaleBoundaryAndFloor) {
  DevelopSettings s;
  s.crop.geometry.rect = {0.0, 0.0, 0.5, 0.5};  // 4000 source pixels wide
  const Frame f = Frame::with_lens(8000, 6000, s, true, nullptr);
  struct Case {
    std::size_t out_w, out_h;
    bool prescale;
    std::size_t pre_w, pre_h;
  };
  const Case cases[] = {
      {3200, 2400, false, 8000, 6000},  // ratio exactly 1.25
      {3199, 2399, true, 6398, 4799},   // ratio 1.2504; 4798.5 rounds up
      {1, 1, true, 2, 2},
  };
  for (const Case& c : cases) {
    const SamplePlan plan = f.sample_plan(8000, 6000, c.out_w, c.out_h);
    EXPECT_EQ(plan.prescale, c.prescale) << c.out_w;
    EXPECT_EQ(plan.pre_w, c.pre_w) << c.out_w;
    EXPECT_EQ(plan.pre_h, c.pre_h) << c.out_w;
    EXPECT_EQ(plan.kind, SampleKind::Affine);
  }
  // A ratio larger than the source still resizes to at least one pixel.
  DevelopSettings full;
  const Frame g = Frame::with_lens(10, 3, full, true, nullptr);
  const SamplePlan tiny = g.sample_plan(10, 3, 1, 1);
  EXPECT_TRUE(tiny.prescale);
  EXPECT_EQ(tiny.pre_w, 1u);
  EXPECT_EQ(tiny.pre_h, 1u);
}

TEST(Frame, QuarterSizeIsTheMitchellResizeAlone) {
  const Image<Rgb> source = noise(64, 48);
  const Frame f = Frame::with_lens(64, 48, DevelopSettings{}, true, nullptr);
  const SamplePlan plan = f.sample_plan(64, 48, 16, 12);
  EXPECT_TRUE(plan.prescale);
  EXPECT_EQ(plan.kind, SampleKind::Direct);
  EXPECT_EQ(f.sample(source, 16, 12), raster::resize(source, 16, 12, raster::ResampleFilter::Mitchell));
  EXPECT_EQ(f.sample(source, 64, 48), source);
}

TEST(Frame, OrientedDirectSamplingIsTheTurnedImage) {
  const Image<Rgb> source = noise(7, 5);
  for (const Orientation o : geom::kAllOrientations) {
    const Frame f = Frame::with_lens(7, 5, oriented(o), true, nullptr);
    const Image<Rgb> out = f.sample(source, static_cast<std::size_t>(f.ow), static_cast<std::size_t>(f.oh));
    EXPECT_EQ(out, raster::oriented(source, o)) << geom::orientation_name(o);
  }
}

TEST(Frame, HorizontalFlipIsAnAffineMirror) {
  const Image<Rgb> source = noise(9, 6);
  DevelopSettings s;
  s.crop.flip_h = true;
  const Frame f = Frame::with_lens(9, 6, s, true, nullptr);
  EXPECT_EQ(f.sample_plan(9, 6, 9, 6).kind, SampleKind::Affine);
  const Image<Rgb> out = f.sample(source, 9, 6);
  for (std::size_t y = 0; y < 6; ++y)
    for (std::size_t x = 0; x < 9; ++x) EXPECT_EQ(out.at(x, y), source.at(8 - x, y)) << x << "," << y;
}

DevelopSettings strong_distortion(bool constrain) {
  DevelopSettings s;
  s.optics.distortion = -100.0;  // k1 = 0.2: sources move outwards
  s.geometry.constrain_crop = constrain;
  return s;
}

TEST(Frame, ConstrainedCropKeepsEveryEdgePointInside) {
  const Frame loose = Frame::with_lens(400, 300, strong_distortion(false), true, nullptr);
  ASSERT_TRUE(loose.warp);
  EXPECT_EQ(loose.crop.rect, (geom::Rect{0, 0, 1, 1}));
  const Image<Rgb> out = loose.sample(raster::from_fn(400, 300, [](auto, auto) { return Rgb{0.1f, 0.2f, 0.3f}; }), 400, 300);
  EXPECT_EQ(out.at(0, 0), (Rgb{kOutsideGrey, kOutsideGrey, kOutsideGrey}));
  EXPECT_EQ(out.at(200, 150), (Rgb{0.1f, 0.2f, 0.3f}));

  const Frame tight = Frame::with_lens(400, 300, strong_distortion(true), true, nullptr);
  const auto& r = tight.crop.rect;
  EXPECT_LT(r.x1 - r.x0, 1.0);
  EXPECT_NEAR((r.x1 - r.x0), (r.y1 - r.y0), 1e-12);  // proportions kept
  EXPECT_NEAR(r.x0 + r.x1, 1.0, 1e-12);              // centre kept
  const Affine a = geom::CropGeometry::output_to_source(tight.crop, 400, 300, 1, 1);
  for (int i = 0; i <= 48; ++i) {
    const double t = i / 48.0;
    for (const Point q : {Point{t, 0}, Point{t, 1}, Point{0, t}, Point{1, t}}) {
      const Point s = tight.warp->to_source(1, Affine::apply(a, q));
      EXPECT_GE(s.x, -1e-6 * 400);
      EXPECT_LE(s.x, 1.000001 * 400);
      EXPECT_GE(s.y, -1e-6 * 300);
      EXPECT_LE(s.y, 1.000001 * 300);
    }
  }
  // Slightly larger would leave the source.
  EXPECT_GT(tight.crop.rect.x1 - tight.crop.rect.x0, 0.5);
}

TEST(Frame, VignettingOnlyNeitherMovesPixelsNorShrinksTheCrop) {
  DevelopSettings s;
  s.optics.vignetting = 50.0;
  s.geometry.constrain_crop = true;
  const Frame f = Frame::with_lens(200, 100, s, true, nullptr);
  ASSERT_TRUE(f.warp);
  EXPECT_EQ(f.crop.rect, (geom::Rect{0, 0, 1, 1}));
  const Image<Rgb> flat = raster::from_fn(200, 100, [](auto, auto) { return Rgb{0.5f, 0.5f, 0.5f}; });
  const Image<Rgb> ramp = raster::from_fn(200, 100, [](std::size_t x, auto) { return Rgb{x / 200.0f, 0.5f, 0.5f}; });
  const Image<Rgb> gains = f.sample(flat, 200, 100), moved = f.sample(ramp, 200, 100);
  EXPECT_EQ(gains.at(100, 50)[0], 0.5f);
  EXPECT_GT(gains.at(0, 0)[0], 0.5f);
  for (std::size_t x = 0; x < 200; x += 7) {
    EXPECT_FLOAT_EQ(moved.at(x, 10)[0] / gains.at(x, 10)[0] * 0.5f, ramp.at(x, 10)[0]) << x;
  }
}

TEST(Frame, DisabledOpticsGiveNeutralTerms) {
  DevelopSettings s;
  s.optics.distortion = 30;
  s.optics.vignetting = 20;
  s.optics.vignetting_midpoint = 90;
  s.optics.ca_red = 40;
  s.optics.lens_profile = true;
  s.disabled_sections = {"optics"};
  develop::settings::EmbeddedLens lens;
  lens.warp = develop::settings::EmbeddedWarp{};
  EXPECT_FALSE(Frame::with_lens(300, 200, s, true, &lens).warp);
  s.geometry.rotate = 2.0;
  const Frame f = Frame::with_lens(300, 200, s, true, &lens);
  ASSERT_TRUE(f.warp);
  EXPECT_EQ(f.warp->vig_power, 4.0);
  EXPECT_EQ(f.warp->k1, 0.0);
  EXPECT_FALSE(f.warp->lens);
  EXPECT_EQ(f.warp->lens_dist, 0.0);
  EXPECT_EQ(f.warp->lens_vig, 0.0);
}

TEST(Frame, SingularPerspectiveIsDropped) {
  DevelopSettings s;
  s.geometry.upright = develop::settings::Upright::Auto;
  s.geometry.upright_transform = geom::Homography{{0, 0, 0, 0, 0, 0, 0, 0, 0}};
  const Frame f = Frame::with_lens(300, 200, s, true, nullptr);
  EXPECT_FALSE(f.warp);
  const Image<Rgb> source = noise(30, 20);
  EXPECT_EQ(Frame::with_lens(30, 20, s, true, nullptr).sample(source, 30, 20), source);
}

TEST(Frame, PointConversionsRoundTrip) {
  DevelopSettings s;
  s.crop.geometry = {{0.1, 0.2, 0.8, 0.9}, 7.5};
  s.crop.flip_v = true;
  s.geometry.vertical = 25;
  s.orientation = Orientation::Rotate270;
  const Frame f = Frame::with_lens(600, 400, s, true, nullptr);
  const Affine to = f.out_to_norm(350, 420), back = f.norm_to_out(350, 420);
  for (const Point p : {Point{0, 0}, Point{17.25, 300.5}, Point{350, 420}}) {
    const Point q = Affine::apply(back, Affine::apply(to, p));
    EXPECT_NEAR(q.x, p.x, 1e-9);
    EXPECT_NEAR(q.y, p.y, 1e-9);
  }
  const Point n{0.3, 0.7};
  const Point c = f.transformed_to_corrected(n.x, n.y);
  const Point t = f.corrected_to_transformed(c.x, c.y);
  EXPECT_NEAR(t.x, n.x, 1e-12);
  EXPECT_NEAR(t.y, n.y, 1e-12);
  // A degenerate crop cannot be inverted.
  DevelopSettings empty;
  empty.crop.geometry.rect = {0.5, 0.5, 0.5, 0.5};
  EXPECT_EQ(Frame::with_lens(10, 10, empty, true, nullptr).norm_to_out(5, 5), Affine::identity());
}

TEST(Frame, CropQuadIsTheRotatedRectangle) {
  DevelopSettings s;
  s.crop.geometry = {{0.25, 0.25, 0.75, 0.75}, 90.0};
  const Frame f = Frame::with_lens(100, 100, s, true, nullptr);
  const auto quad = f.crop_quad_norm();
  // Turned a quarter about the centre, the square's corners trade places.
  EXPECT_NEAR(quad[0].x, 0.25, 1e-12);
  EXPECT_NEAR(quad[0].y, 0.75, 1e-12);
  EXPECT_NEAR(quad[1].x, 0.25, 1e-12);
  EXPECT_NEAR(quad[1].y, 0.25, 1e-12);
  // The quad is where output corners land.
  const Affine to = f.out_to_norm(10, 10);
  const Point corner = Affine::apply(to, {0, 0});
  EXPECT_NEAR(corner.x, quad[0].x, 1e-12);
  EXPECT_NEAR(corner.y, quad[0].y, 1e-12);
}

TEST(Frame, DebugTextTellsFramesApart) {
  DevelopSettings s;
  s.crop.geometry.angle = 0.1;
  const Frame a = Frame::with_lens(100, 80, s, true, nullptr);
  s.crop.geometry.angle = std::nextafter(0.1, 1.0);
  const Frame b = Frame::with_lens(100, 80, s, true, nullptr);
  EXPECT_NE(a.debug_text(), b.debug_text());
  EXPECT_EQ(b.debug_text(), Frame::with_lens(100, 80, s, true, nullptr).debug_text());
  Frame c = a;
  c.add_lateral_ca(1e-17, 0.0);
  EXPECT_NE(a.debug_text(), c.debug_text());
  EXPECT_NE(c.debug_text().find("Warp {"), std::string::npos);
  EXPECT_EQ(c.warp->vig_power, 4.0);
  Frame d = a;
  d.add_lateral_ca(0.0, 0.0);
  EXPECT_EQ(d, a);
}

TEST(Frame, WarpedSamplingIsTheSameForAnyThreadCount) {
  const Image<Rgb> source = noise(300, 200, 5);
  DevelopSettings s;
  s.optics.distortion = 20;
  s.optics.vignetting = -30;
  s.optics.ca_red = 50;
  s.geometry.vertical = 15;
  s.crop.geometry = {{0.05, 0.1, 0.9, 0.95}, -3.0};
  const Frame f = Frame::with_lens(300, 200, s, true, nullptr);
  EXPECT_EQ(f.sample_plan(300, 200, 150, 110).kind, SampleKind::Warped);
  const Image<Rgb> many = f.sample(source, 150, 110);
  base::PoolThreadLimit one(1);
  EXPECT_EQ(f.sample(source, 150, 110), many);
}

// A grid of dark lines on white: vertical lines at x = k·step, horizontal
// at y = k·step, two pixels wide with soft edges.
Image<Rgb> line_grid(std::size_t w, std::size_t h, double step) {
  return raster::from_fn(w, h, [&](std::size_t x, std::size_t y) {
    const auto dist = [&](double v) {
      const double m = std::fmod(v, step);
      return std::min(m, step - m);
    };
    const double d = std::min(dist(x + 0.5), dist(y + 0.5));
    const float ink = static_cast<float>(std::clamp(1.5 - d, 0.0, 1.0));
    return Rgb{1.0f - ink, 1.0f - ink, 1.0f - ink};
  });
}

// The ink-weighted centre of each vertical line, row by row, within ±radius
// of where the straight grid has it; the worst distance from the straight
// position over rows inside `margin` of the edges.
double worst_vertical_line_error(const Image<Rgb>& image, double step, double margin) {
  double worst = 0.0;
  for (double line = step; line < image.width - margin; line += step) {
    if (line < margin) continue;
    for (std::size_t y = static_cast<std::size_t>(margin); y + margin < image.height; ++y) {
      if (std::fmod(y + 0.5, step) < 12 || step - std::fmod(y + 0.5, step) < 12) continue;  // crossings
      double sum = 0, weight = 0;
      for (std::size_t x = static_cast<std::size_t>(line - 10); x <= static_cast<std::size_t>(line + 10); ++x) {
        const double ink = std::max(0.0, 1.0 - image.at(x, y)[1]);
        sum += ink * (x + 0.5);
        weight += ink;
      }
      if (weight < 0.5) return 1e9;
      worst = std::max(worst, std::fabs(sum / weight - line));
    }
  }
  return worst;
}

// A real calibration: the lens database's Canon EF 16-35mm f/2.8L at 24 mm,
// condensed for a 1500 x 1000 frame. ImageMagick's BarrelInverse with the
// same PTLens coefficients puts that lens's distortion on a straight grid;
// correcting with the lens warp brings the lines back within half a pixel.
TEST(Frame, LensDatabaseCalibrationStraightensABarrelledGrid) {
  OSPRANE_REQUIRE_TOOL("convert");
  const std::filesystem::path folder = "/usr/share/lensfun/version_1";
  if (!std::filesystem::exists(folder / "slr-canon.xml")) GTEST_SKIP() << "the lens database (liblensfun-data-v1) is absent";
  auto loaded = lensdb::LensDb::load_dir(folder);
  ASSERT_TRUE(loaded);
  const lensdb::Profile* profile = loaded->db.find_lens(std::string_view("Canon"), "Canon EF 16-35mm f/2.8L USM", nullptr);
  ASSERT_NE(profile, nullptr);
  double a = 0, b = 0, c = 0;
  for (const auto& [focal, model] : profile->distortion) {
    if (focal == 24.0) {
      const auto& pt = std::get<lensdb::model::PtLens>(model);
      a = pt.a, b = pt.b, c = pt.c;
    }
  }
  ASSERT_NE(a, 0.0);
  const std::size_t w = 1500, h = 1000;
  lensdb::ShotInfo shot;
  shot.focal = 24.0;
  shot.width = w;
  shot.height = h;
  shot.crop_factor = profile->crop_factor;
  const auto lens = profile->correction(shot);
  ASSERT_TRUE(lens && lens->warp);

  const double step = 100.0;
  const Image<Rgb> grid = line_grid(w, h, step);
  char coefficients[160];
  std::snprintf(coefficients, sizeof coefficients, "-virtual-pixel white -distort BarrelInverse '%.9g %.9g %.9g %.9g'",
                a, b, c, 1.0 - a - b - c);
  const auto distorted = testing::convert_image(grid, coefficients);
  ASSERT_TRUE(distorted);
  ASSERT_EQ(distorted->width, w);
  EXPECT_GT(worst_vertical_line_error(*distorted, step, 60), 1.5);  // visibly bent

  DevelopSettings s;
  s.optics.lens_profile = true;
  const Frame f = Frame::with_lens(w, h, s, true, &*lens);
  const Image<Rgb> corrected = f.sample(*distorted, w, h);
  const double error = worst_vertical_line_error(corrected, step, 60);
  RecordProperty("worst_line_error_px", std::to_string(error));
  EXPECT_LE(error, 0.5);
}

}  // namespace
}  // namespace osprane::pipeline::geometry
