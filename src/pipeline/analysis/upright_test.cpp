#include "pipeline/analysis/upright.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/testing/shared_data.h"
#include "pipeline/geometry.h"
#include "pipeline/testing/images.h"

namespace osprane::pipeline::upright {
namespace {

using develop::settings::DevelopSettings;
using geom::Homography;
using geom::Point;
using raster::Image;
using raster::Rgb;

constexpr double kDeg = M_PI / 180.0;

// A segment through (x, y) at `degrees` from the x axis (y down), `length` long.
Segment at_angle(double x, double y, double degrees, double length) {
  const double dx = std::cos(degrees * kDeg) * length / 2, dy = std::sin(degrees * kDeg) * length / 2;
  return {x - dx, y - dy, x + dx, y + dy};
}

// Segments on lines through the point (px, py), spread across x.
std::vector<Segment> towards(double px, double py, int count, double y0, double y1) {
  std::vector<Segment> out;
  for (int i = 0; i < count; ++i) {
    const double x = -0.9 + 1.8 * i / (count - 1);
    const auto along = [&](double y) { return x + (px - x) * (y - y0) / (py - y0); };
    out.push_back({along(y0), y0, along(y1), y1});
  }
  return out;
}

Segment mapped(const Homography& h, const Segment& s) {
  const Point a = Homography::apply(h, {s.x0, s.y0}), b = Homography::apply(h, {s.x1, s.y1});
  return {a.x, a.y, b.x, b.y};
}

// Degrees from the vertical, signed, whichever way the segment runs.
double lean(const Segment& s) {
  double a = std::atan2(s.x1 - s.x0, s.y1 - s.y0) / kDeg;
  if (a > 90) a -= 180;
  if (a <= -90) a += 180;
  return a;
}

std::vector<Segment> horizon(double degrees) {
  std::vector<Segment> out;
  for (int i = 0; i < 6; ++i) out.push_back(at_angle(-0.5 + 0.2 * i, -0.3 + 0.1 * i, degrees, 0.3));
  return out;
}

TEST(VanishingPoint, NeedsTwoAgreeingSegments) {
  EXPECT_FALSE(vanishing_point({}));
  EXPECT_FALSE(vanishing_point({Segment{0, -0.5, 0.01, 0.5}}));
  const auto lines = towards(0.2, -3.0, 5, 0.6, -0.6);
  const auto v = vanishing_point(lines);
  ASSERT_TRUE(v);
  EXPECT_NEAR((*v)[0] / (*v)[2], 0.2, 1e-9);
  EXPECT_NEAR((*v)[1] / (*v)[2], -3.0, 1e-9);
  const Vp r = refine_vp(lines);
  EXPECT_NEAR(std::hypot(std::hypot(r[0], r[1]), r[2]), 1.0, 1e-12);
  EXPECT_NEAR(r[0] / r[2], 0.2, 1e-9);
}

TEST(Reliable, RefusesNarrowSupportAndNearbyPoints) {
  const auto wide = towards(0.0, -4.0, 5, 0.7, -0.7);
  const Vp far = refine_vp(wide);
  EXPECT_TRUE(reliable(wide, far, true));
  // One building edge: every inlier within a horizontal spread below 0.4.
  std::vector<Segment> narrow;
  for (int i = 0; i < 5; ++i) narrow.push_back({0.05 * i, 0.7, 0.05 * i, -0.7});
  EXPECT_FALSE(reliable(narrow, {0, 1, 0}, true));
  // A finite point closer than 2 to the centre.
  const auto close = towards(0.0, -1.5, 5, 0.7, -0.7);
  EXPECT_FALSE(reliable(close, refine_vp(close), true));
  // Support below 0.6 of all segments.
  auto mixed = wide;
  for (int i = 0; i < 8; ++i) mixed.push_back(at_angle(0.1 * i - 0.4, 0.0, 80.0, 1.0));
  EXPECT_FALSE(reliable(mixed, far, true));
}

TEST(LevelAngle, LevelsAFallingHorizon) {
  const auto h2 = horizon(2.0);
  const auto angle = level_angle({}, h2);
  ASSERT_TRUE(angle);
  EXPECT_NEAR(*angle, -2.0, 1e-9);
  Analysis a;
  a.horizontal = h2;
  for (const Upright mode : {Upright::Level, Upright::Auto, Upright::Vertical, Upright::Full}) {
    const Segment s = mapped(solve(mode, a), h2[0]);
    EXPECT_NEAR(std::atan2(s.y1 - s.y0, s.x1 - s.x0), 0.0, 1e-9) << int(mode);
  }
  Analysis steep;
  steep.horizontal = horizon(7.0);
  const Segment s = mapped(solve(Upright::Level, steep), steep.horizontal[0]);
  EXPECT_NEAR(s.y1 - s.y0, 0.0, 1e-9);
  EXPECT_EQ(solve(Upright::Auto, steep), Homography::identity());
  // No majority near the median: no answer.
  std::vector<Segment> scattered = {at_angle(0, 0, -20, 1), at_angle(0, 0.2, 0, 1), at_angle(0, 0.4, 20, 1)};
  EXPECT_FALSE(level_angle({}, scattered));
  // Verticals decide when the horizontals are short.
  const std::vector<Segment> verticals = {at_angle(-0.5, 0, 93, 1.0), at_angle(0.5, 0, 93, 1.0)};
  EXPECT_NEAR(*level_angle(verticals, {at_angle(0, 0, 30, 0.1)}), -3.0, 1e-9);
}

TEST(Solve, VerticalModeMakesConvergingVerticalsParallel) {
  Analysis a = analyze(towards(0.3, -3.0, 6, 0.8, -0.8));
  ASSERT_TRUE(a.vertical_vp);
  const Homography h = solve(Upright::Vertical, a);
  for (const Segment& s : a.vertical) EXPECT_NEAR(lean(mapped(h, s)), 0.0, 1e-6);
  EXPECT_EQ(Homography::apply(h, {0, 0}), (Point{0, 0}));
  // Full without a horizontal point behaves as vertical.
  EXPECT_EQ(solve(Upright::Full, a), h);
  // Off and guided ignore the analysis.
  EXPECT_EQ(solve(Upright::Off, a), Homography::identity());
  EXPECT_EQ(solve(Upright::Guided, a), Homography::identity());
}

TEST(Solve, FullModeUsesBothVanishingPoints) {
  auto segments = towards(0.2, -3.0, 6, 0.8, -0.8);
  // Horizontals converging to a point far to the right.
  for (int i = 0; i < 6; ++i) {
    const double y = -0.8 + 0.32 * i;
    // A camera-consistent pair: (0.2, -3)·(4, 1) = -2.2, focal sqrt(2.2).
    const double px = 4.0, py = 1.0;
    const double x0 = -0.9, x1 = 0.6;
    const auto at = [&](double x) { return y + (py - y) * (x - x0) / (px - x0); };
    segments.push_back({x0, at(x0), x1, at(x1)});
  }
  const Analysis a = analyze(segments);
  ASSERT_TRUE(a.vertical_vp);
  ASSERT_TRUE(a.horizontal_vp);
  const Homography h = solve(Upright::Full, a);
  for (const Segment& s : a.vertical) EXPECT_NEAR(lean(mapped(h, s)), 0.0, 1e-6);
  for (const Segment& s : a.horizontal) {
    const Segment m = mapped(h, s);
    EXPECT_NEAR(m.y1 - m.y0, 0.0, 1e-6);
  }
}

TEST(Solve, AutoDropsAVerticalPointTheHorizonContradicts) {
  // Verticals leaning 6 degrees (a reliable point far away, tilted) with a
  // horizon falling 1 degree: solved as if there were no vanishing points,
  // which levels by the horizon.
  std::vector<Segment> verticals;
  for (int i = 0; i < 6; ++i) verticals.push_back(at_angle(-0.8 + 0.32 * i, 0.0, 96.0, 1.2));
  Analysis a;
  a.vertical = verticals;
  a.vertical_vp = refine_vp(verticals);
  for (int i = 0; i < 6; ++i) a.horizontal.push_back(at_angle(-0.3 + 0.1 * i, -0.5 + 0.2 * i, 1.0, 1.0));
  const Homography h = solve(Upright::Auto, a);
  const Segment s = mapped(h, a.horizontal[0]);
  EXPECT_NEAR(s.y1 - s.y0, 0.0, 1e-9);
}

TEST(SolveGuided, GuidesSolveByKind) {
  // Two converging vertical guides become parallel to the y axis.
  const std::vector<Segment> two = {{-0.5, 0.6, -0.45, -0.6}, {0.5, 0.6, 0.45, -0.6}};
  const Homography h = solve_guided(two);
  for (const Segment& g : two) EXPECT_NEAR(lean(mapped(h, g)), 0.0, 1e-9);
  // A single guide only rotates.
  const Homography one = solve_guided({{0.0, 0.5, 0.05, -0.5}});
  EXPECT_EQ(one.m[6], 0.0);
  EXPECT_EQ(one.m[7], 0.0);
  EXPECT_NEAR(lean(mapped(one, {0.0, 0.5, 0.05, -0.5})), 0.0, 1e-9);
  // Guides shorter than 1e-6 and a fifth guide are ignored.
  auto padded = two;
  padded.insert(padded.begin(), Segment{0.1, 0.1, 0.1, 0.1 + 1e-7});
  EXPECT_EQ(solve_guided(padded), h);
  auto five = two;
  five.push_back({-0.2, 0.6, -0.2, -0.6});
  five.push_back({0.2, 0.6, 0.2, -0.6});
  const Homography four = solve_guided(five);
  five.push_back({0.9, 0.6, 0.5, -0.6});
  EXPECT_EQ(solve_guided(five), four);
  // Two horizontal guides become horizontal and the centre stays.
  const std::vector<Segment> flat = {{-0.8, -0.3, 0.8, -0.25}, {-0.8, 0.4, 0.8, 0.3}};
  const Homography f = solve_guided(flat);
  for (const Segment& g : flat) {
    const Segment m = mapped(f, g);
    EXPECT_NEAR(m.y1 - m.y0, 0.0, 1e-9);
  }
  const Point c = Homography::apply(f, {0, 0});
  EXPECT_NEAR(c.x, 0.0, 1e-12);
  EXPECT_NEAR(c.y, 0.0, 1e-12);
}

TEST(Homography, StoredTransformServesEveryAnalysingMode) {
  DevelopSettings s;
  const Homography stored{{1, 0.01, 0, 0, 1, 0, 0.02, 0, 1}};
  s.geometry.upright_transform = stored;
  for (const Upright mode : {Upright::Auto, Upright::Level, Upright::Vertical, Upright::Full}) {
    s.geometry.upright = mode;
    EXPECT_EQ(homography(s, 600, 400), stored);
  }
  s.geometry.upright = Upright::Off;
  EXPECT_EQ(homography(s, 600, 400), Homography::identity());
  s.geometry.upright = Upright::Guided;
  s.geometry.guides = {{{0.2, 0.9}, {0.25, 0.1}}, {{0.8, 0.9}, {0.75, 0.1}}};
  const Homography guided = homography(s, 600, 400);
  // Guide ends in normalised coordinates become analysis units.
  const Segment g{(0.2 * 600 - 300) / 300.0, (0.9 * 400 - 200) / 300.0, (0.25 * 600 - 300) / 300.0,
                  (0.1 * 400 - 200) / 300.0};
  EXPECT_NEAR(lean(mapped(guided, g)), 0.0, 1e-9);
}

Image<float> bar_image(std::size_t w, std::size_t h, double x0, double y0, double x1, double y1) {
  return raster::from_fn(w, h, [&](std::size_t x, std::size_t y) {
    return (x >= x0 && x < x1 && y >= y0 && y < y1) ? 0.1f : 0.9f;
  });
}

TEST(DetectSegments, BarsBlobsAndTinyImages) {
  EXPECT_TRUE(detect_segments(bar_image(15, 200, 5, 20, 9, 180)).empty());
  EXPECT_TRUE(detect_segments(raster::from_fn(300, 200, [](auto, auto) { return 0.5f; })).empty());
  (void)detect_segments(bar_image(16, 16, 5, 2, 9, 14));  // processed without trouble
  const auto bar = detect_segments(bar_image(300, 200, 140, 40, 150, 160));
  ASSERT_EQ(bar.size(), 2u);
  for (const Segment& s : bar) {
    EXPECT_NEAR(lean(s), 0.0, 0.5);
    EXPECT_LT(s.y0, s.y1 + 1.0);
    EXPECT_NEAR(s.length(), 120.0 / 150.0, 0.1);
  }
  EXPECT_TRUE(detect_segments(bar_image(300, 200, 140, 90, 150, 100)).empty());  // a blob
  // An edge region less than five times as long as it is wide.
  const Image<float> ramp = raster::from_fn(300, 200, [](std::size_t x, std::size_t y) {
    const bool in = y >= 80 && y < 120;
    return in ? std::clamp((static_cast<float>(x) - 140.0f) / 20.0f, 0.0f, 1.0f) : 0.5f;
  });
  for (const Segment& s : detect_segments(ramp)) EXPECT_GE(s.length(), 0.04 * 2);
}

TEST(Resolve, StoredTransformsAndSwitchedOffGeometryWin) {
  const Image<Rgb> source = raster::from_fn(64, 48, [](std::size_t x, auto) { return Rgb{x % 7 * 0.1f, 0.3f, 0.3f}; });
  DevelopSettings s;
  s.geometry.upright = Upright::Auto;
  s.geometry.upright_transform = Homography{{1, 0, 0.01, 0, 1, 0, 0, 0, 1}};
  EXPECT_FALSE(resolve(source, nullptr, s).is_copy());
  s.geometry.upright_transform.reset();
  s.disabled_sections = {"geometry"};
  EXPECT_FALSE(resolve(source, nullptr, s).is_copy());
  s.disabled_sections.clear();
  const auto solved = resolve(source, nullptr, s);
  EXPECT_TRUE(solved.is_copy());
  EXPECT_TRUE(solved->geometry.upright_transform);
  s.geometry.upright = Upright::Guided;
  EXPECT_FALSE(resolve(source, nullptr, s).is_copy());
}

// ---- Real photos ------------------------------------------------------

std::optional<Image<Rgb>> photo(const std::filesystem::path& data, const char* name, const std::string& arguments) {
  return testing::load_with_convert(data / "images" / name, "-resize 1536x1536 " + arguments);
}

// The largest lean, in degrees, of lines through the vanishing point seen
// from the corners and the centre of a frame of the given aspect.
double worst_lean_towards(const Vp& v, double half_height) {
  double worst = 0;
  for (const Point p : {Point{-1, -half_height}, Point{1, -half_height}, Point{-1, half_height}, Point{1, half_height},
                        Point{0, 0}}) {
    worst = std::max(worst, std::fabs(lean({p.x, p.y, v[0] - p.x * v[2] + p.x, v[1] - p.y * v[2] + p.y})));
  }
  return worst;
}

Vp apply(const Homography& h, const Vp& v) {
  return {h.m[0] * v[0] + h.m[1] * v[1] + h.m[2] * v[2], h.m[3] * v[0] + h.m[4] * v[1] + h.m[5] * v[2],
          h.m[6] * v[0] + h.m[7] * v[1] + h.m[8] * v[2]};
}

// A real photo keystoned by ImageMagick as a camera tilted upwards sees it:
// the vertical correction found in the keystoned photo sends the photo's
// own vertical vanishing point (found in the untouched photo and carried
// through the known keystone) to infinity, so every vertical in the frame
// stands within 0.2 degrees.
TEST(UprightPhoto, KeystonedVerticalsAreStraightened) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("convert");
  const char* name = "heif/mei_IMG_2927.HEIC";
  const auto original = photo(data, name, "");
  ASSERT_TRUE(original);
  const double w = original->width, h = original->height;
  char keystone[256];
  std::snprintf(keystone, sizeof keystone,
                "-virtual-pixel edge -distort Perspective '0,0 %g,0  %g,0 %g,0  0,%g 0,%g  %g,%g %g,%g'", 0.07 * w, w,
                0.93 * w, h, h, w, h, w, h);
  const auto tilted = photo(data, name, keystone);
  ASSERT_TRUE(tilted);
  const Analysis before = analyze_source(*original, nullptr, DevelopSettings{});
  ASSERT_TRUE(before.vertical_vp);

  const double s = std::max(w, h) / 2;
  const auto unit = [&](double x, double y) { return Point{(x - w / 2) / s, (y - h / 2) / s}; };
  const auto keystone_map = Homography::from_quads({unit(0, 0), unit(w, 0), unit(0, h), unit(w, h)},
                                                   {unit(0.07 * w, 0), unit(0.93 * w, 0), unit(0, h), unit(w, h)});
  ASSERT_TRUE(keystone_map);
  const Vp carried = apply(*keystone_map, *before.vertical_vp);
  const double half_height = h / 2 / s;
  EXPECT_GT(worst_lean_towards(carried, half_height), 2.0);  // visibly keystoned

  const Homography correction = auto_transform(*tilted, nullptr, DevelopSettings{}, Upright::Vertical);
  const double worst = worst_lean_towards(apply(correction, carried), half_height);
  RecordProperty("worst_vertical_lean_deg", std::to_string(worst));
  EXPECT_LE(worst, 0.2);

  // The correction renders through the frame like any stored transform.
  DevelopSettings settings;
  settings.geometry.upright = Upright::Vertical;
  settings.geometry.upright_transform = correction;
  const auto frame = geometry::Frame::with_lens(tilted->width, tilted->height, settings, true, nullptr);
  ASSERT_TRUE(frame.warp);
  EXPECT_EQ(frame.warp->persp, correction);
}

// A real photo turned by a few degrees (and cropped to its middle so no
// border shows) is levelled back to within 0.1 degree of the untouched one.
TEST(UprightPhoto, RotatedPhotoIsLevelled) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("convert");
  const char* name = "heif/oiio_sewing-threads.heic";
  const std::string middle = " -gravity center -crop 80%x80%+0+0 +repage";
  const auto original = photo(data, name, "-distort SRT 0" + middle);
  ASSERT_TRUE(original);
  const auto base = level_degrees(*original, nullptr, DevelopSettings{});
  ASSERT_TRUE(base);
  for (const double turn : {-3.0, -2.0, 2.5, 4.0}) {
    const auto turned = photo(data, name, "-distort SRT " + std::to_string(turn) + middle);
    ASSERT_TRUE(turned);
    const auto angle = level_degrees(*turned, nullptr, DevelopSettings{});
    ASSERT_TRUE(angle) << turn;
    RecordProperty("level_error_" + std::to_string(turn), std::to_string(*angle - *base + turn));
    // ImageMagick turns clockwise for positive angles; levelling turns back.
    EXPECT_NEAR(*angle - *base, -turn, 0.1) << turn;
    const Homography lv = auto_transform(*turned, nullptr, DevelopSettings{}, Upright::Level);
    EXPECT_NEAR(std::atan2(lv.m[3], lv.m[0]) / kDeg, *angle, 1e-9);
  }
}

}  // namespace
}  // namespace osprane::pipeline::upright
