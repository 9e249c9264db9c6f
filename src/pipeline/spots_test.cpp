#include "pipeline/spots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "develop/local/mask.h"
#include "develop/settings.h"
#include "pipeline/geometry.h"

namespace osprane::pipeline::spots {
namespace {

using develop::settings::DevelopSettings;
using develop::settings::Spot;
using develop::settings::SpotMode;
using geom::Point;
using raster::Image;
using raster::Rgb;

geometry::Frame plain_frame(std::size_t w, std::size_t h) {
  return geometry::Frame::with_lens(w, h, DevelopSettings{}, true, nullptr);
}

Spot spot(SpotMode mode, std::vector<Point> points, double size, double feather = 0.0, double opacity = 100.0,
          std::optional<Point> offset = std::nullopt) {
  Spot s;
  s.mode = mode;
  s.points = std::move(points);
  s.size = size;
  s.feather = feather;
  s.opacity = opacity;
  s.source_offset = offset;
  return s;
}

// Left half a, right half b.
Image<Rgb> halves(std::size_t w, std::size_t h, Rgb a, Rgb b) {
  return raster::from_fn(w, h, [&](std::size_t x, std::size_t) { return x < w / 2 ? a : b; });
}

TEST(RadiusPx, SizeClampedAndAtLeastOnePixel) {
  EXPECT_EQ(radius_px(0.0, 1000), 1.0);
  EXPECT_EQ(radius_px(std::nan(""), 1000), 1.0);
  EXPECT_EQ(radius_px(3.0, 100), 200.0);
  EXPECT_EQ(radius_px(0.01, 1000), 10.0);
  EXPECT_EQ(radius_px(-1.0, 1000), 1.0);
}

// A clone spot from the bright half onto the dark half shows its weights.
TEST(Apply, FeatherAndOpacityShapeTheWeights) {
  const Rgb dark{0.1f, 0.1f, 0.1f}, bright{0.9f, 0.9f, 0.9f};
  const auto weight_at = [&](double feather, double opacity, std::size_t x) {
    Image<Rgb> img = halves(200, 100, dark, bright);
    // Radius 20 at (50.5, 50.5), source 100 pixels to the right.
    const Spot s = spot(SpotMode::Clone, {{50.5 / 200.0, 50.5 / 100.0}}, 0.1, feather, opacity, Point{0.5, 0.0});
    apply(img, std::vector<Spot>{s}, plain_frame(200, 100), 200.0);
    return (img.at(x, 50)[0] - 0.1f) / 0.8f;
  };
  // Feather 0: a hard disc.
  EXPECT_FLOAT_EQ(weight_at(0, 100, 50), 1.0f);
  EXPECT_FLOAT_EQ(weight_at(0, 100, 69), 1.0f);  // d = 19
  EXPECT_FLOAT_EQ(weight_at(0, 100, 70), 0.0f);  // d = 20
  EXPECT_FLOAT_EQ(weight_at(0, 40, 55), 0.4f);
  EXPECT_FLOAT_EQ(weight_at(0, 250, 55), 1.0f);
  EXPECT_FLOAT_EQ(weight_at(0, -20, 55), 0.0f);
  // Feather 100 or more: full within 0.2 r, falling smoothly to r.
  for (const double f : {100.0, 300.0}) {
    EXPECT_FLOAT_EQ(weight_at(f, 100, 53), 1.0f);   // d = 3 < 4
    EXPECT_NEAR(weight_at(f, 100, 62), 0.5f, 1e-5f);  // d = 12, t = 0.5
    EXPECT_FLOAT_EQ(weight_at(f, 100, 70), 0.0f);
  }
}

TEST(Apply, SpotsWithoutPointsOrOffImageChangeNothing) {
  Image<Rgb> img = halves(60, 40, {0.2f, 0.3f, 0.4f}, {0.5f, 0.5f, 0.5f});
  const Image<Rgb> before = img;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Spot> spots = {spot(SpotMode::Heal, {}, 0.1), spot(SpotMode::Heal, {{5.0, 5.0}}, 0.01),
                                   spot(SpotMode::Clone, {{nan, nan}}, 0.05),
                                   spot(SpotMode::Fill, {{-1e300, 1e300}}, 0.05)};
  apply(img, spots, plain_frame(60, 40), 60.0);
  EXPECT_EQ(img, before);
}

TEST(Apply, NoRankedSourceNearTheEdgeTakesTheSourceToTheRight) {
  // Near the left edge every candidate ring leaves the image.
  Image<Rgb> img = raster::from_fn(100, 60, [](std::size_t x, std::size_t) {
    return Rgb{0.01f * static_cast<float>(x), 0.2f, 0.2f};
  });
  const Spot s = spot(SpotMode::Clone, {{4.5 / 100.0, 30.5 / 60.0}}, 0.04);  // r = 4
  ASSERT_TRUE(ranked_sources(img, {4.5, 30.5}, 4.0).empty());
  apply(img, std::vector<Spot>{s}, plain_frame(100, 60), 100.0);
  EXPECT_FLOAT_EQ(img.at(4, 30)[0], 0.01f * (4.0f + 10.0f));  // 2.5 r = 10 pixels
}

// A fine texture whose left half is brighter by a constant.
Image<Rgb> textured(std::size_t w, std::size_t h, float lift) {
  return raster::from_fn(w, h, [&](std::size_t x, std::size_t y) {
    const float t = 0.3f + 0.1f * std::sin(static_cast<float>(x) * 0.7f) * std::cos(static_cast<float>(y) * 0.5f);
    const float v = t + (x < w / 2 ? lift : 0.0f);
    return Rgb{v, v * 0.9f, v * 0.8f};
  });
}

TEST(Apply, HealCarriesAConstantOffsetIntoTheSpot) {
  const std::size_t w = 240, h = 120;
  Image<Rgb> img = textured(w, h, 0.2f);
  const Image<Rgb> clean = img;
  // A dark blemish in the bright half; its source one texture period
  // multiple away in the dark half (x period 2 pi / 0.7, y unchanged).
  const double period = 2.0 * M_PI / 0.7;
  const double shift = std::round(120.0 / period) * period;
  for (std::size_t y = 55; y < 65; ++y)
    for (std::size_t x = 55; x < 65; ++x) img.at(x, y) = {0.02f, 0.02f, 0.02f};
  for (const SpotMode mode : {SpotMode::Heal, SpotMode::Remove}) {
    Image<Rgb> healed = img;
    const Spot s = spot(mode, {{60.0 / w, 60.0 / h}}, 10.0 / w, 0.0, 100.0, Point{shift / w, 0.0});
    apply(healed, std::vector<Spot>{s}, plain_frame(w, h), static_cast<double>(w));
    double err = 0;
    for (std::size_t y = 52; y < 68; ++y)
      for (std::size_t x = 52; x < 68; ++x) err = std::max(err, double(std::fabs(healed.at(x, y)[0] - clean.at(x, y)[0])));
    EXPECT_LT(err, 0.03) << static_cast<int>(mode);
  }
  // Remove and heal draw alike.
  Image<Rgb> a = img, b = img;
  apply(a, std::vector<Spot>{spot(SpotMode::Heal, {{0.25, 0.5}}, 0.03, 40)}, plain_frame(w, h), 240.0);
  apply(b, std::vector<Spot>{spot(SpotMode::Remove, {{0.25, 0.5}}, 0.03, 40)}, plain_frame(w, h), 240.0);
  EXPECT_EQ(a, b);
}

TEST(Apply, LaterSpotsReadEarlierRepairs) {
  Image<Rgb> img = raster::from_fn(200, 100, [](std::size_t x, std::size_t) {
    return x < 100 ? Rgb{0.1f, 0.1f, 0.1f} : Rgb{0.9f, 0.9f, 0.9f};
  });
  // The first spot clones bright into (40, 50); the second clones (40, 50)
  // into (20, 50).
  const std::vector<Spot> spots = {spot(SpotMode::Clone, {{0.2, 0.5}}, 0.02, 0, 100, Point{0.5, 0.0}),
                                   spot(SpotMode::Clone, {{0.1, 0.5}}, 0.02, 0, 100, Point{0.1, 0.0})};
  apply(img, spots, plain_frame(200, 100), 200.0);
  EXPECT_FLOAT_EQ(img.at(40, 50)[0], 0.9f);
  EXPECT_FLOAT_EQ(img.at(20, 50)[0], 0.9f);
}

TEST(Apply, FillSynthesisesTheHoleFromItsSurroundings) {
  Image<Rgb> img = raster::from_fn(120, 80, [](std::size_t x, std::size_t) {
    const float v = (x / 3) % 2 == 0 ? 0.2f : 0.6f;
    return Rgb{v, v, v};
  });
  const Image<Rgb> clean = img;
  for (std::size_t y = 35; y < 45; ++y)
    for (std::size_t x = 55; x < 65; ++x) img.at(x, y) = {2.0f, 0.0f, 0.0f};
  apply(img, std::vector<Spot>{spot(SpotMode::Fill, {{60.0 / 120, 40.0 / 80}}, 9.0 / 120)}, plain_frame(120, 80),
        120.0);
  double err = 0;
  for (std::size_t y = 35; y < 45; ++y)
    for (std::size_t x = 55; x < 65; ++x) err += std::fabs(img.at(x, y)[0] - clean.at(x, y)[0]);
  EXPECT_LT(err / 100.0, 0.08);
  // Far from the spot nothing moved.
  EXPECT_EQ(img.at(5, 5), clean.at(5, 5));
}

TEST(RingStats, SeventyTwoSamplesOrNone) {
  const Image<Rgb> img = halves(50, 50, {0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f});
  const auto ring = ring_stats(img, {25, 25}, 5, 10);
  ASSERT_TRUE(ring.has_value());
  EXPECT_EQ(ring->size(), 72u);
  EXPECT_FALSE(ring_stats(img, {45, 25}, 5, 10).has_value());
  EXPECT_TRUE(ring_stats(img, {39.5, 25}, 5, 10).has_value());  // x = 49.5 is inside
  EXPECT_FALSE(ring_stats(img, {40, 25}, 5, 10).has_value());   // x = 50 is not
}

TEST(RankedSources, MatchingSurroundingsComeFirstInGenerationOrder) {
  // Brightness changes with y only: candidates level with the spot match it.
  const Image<Rgb> img = raster::from_fn(300, 300, [](std::size_t, std::size_t y) {
    const float v = 0.05f + 0.003f * static_cast<float>(y);
    return Rgb{v, v, v};
  });
  const auto ranked = ranked_sources(img, {150, 150}, 10.0);
  ASSERT_EQ(ranked.size(), 48u);
  EXPECT_NEAR(ranked[0].x, 24.0, 1e-9);
  EXPECT_NEAR(ranked[0].y, 0.0, 1e-9);
  EXPECT_NEAR(ranked[1].x, -24.0, 1e-9);  // equal score: the later angle second
  EXPECT_NEAR(std::fabs(ranked[2].y), 0.0, 1e-9);
}

TEST(PickSource, FirstCandidateAwayFromThePrevious) {
  const Image<Rgb> source = raster::from_fn(512, 512, [](std::size_t, std::size_t y) {
    const float v = 0.05f + 0.001f * static_cast<float>(y);
    return Rgb{v, v, v};
  });
  const DevelopSettings settings;
  Spot s = spot(SpotMode::Heal, {{0.5, 0.5}, {0.9, 0.9}}, 10.0 / 512);
  const auto first = pick_source(source, nullptr, settings, s, std::nullopt);
  ASSERT_TRUE(first.has_value());
  EXPECT_NEAR(first->x, 24.0 / 512, 1e-9);
  EXPECT_NEAR(first->y, 0.0, 1e-9);
  const auto second = pick_source(source, nullptr, settings, s, first);
  ASSERT_TRUE(second.has_value());
  EXPECT_GT(std::hypot(second->x - first->x, second->y - first->y) * 512, 10.0);
  EXPECT_NEAR(second->x, -24.0 / 512, 1e-9);
  EXPECT_FALSE(pick_source(source, nullptr, settings, spot(SpotMode::Heal, {}, 0.02), std::nullopt).has_value());
}

DevelopSettings with_spots(std::vector<Spot> spots) {
  DevelopSettings s;
  s.spots = std::move(spots);
  return s;
}

TEST(WindowForReads, UnchangedWithoutSpotsOrEdgeAwareStrokes) {
  const PixelWindow win{100, 100, 50, 50};
  EXPECT_EQ(window_for_reads_checked(DevelopSettings{}, plain_frame(1000, 800), 1000, 800, win, 1000.0), win);
  // A spot elsewhere reads nothing of the window.
  const DevelopSettings far = with_spots({spot(SpotMode::Heal, {{0.9, 0.9}}, 0.01, 0, 100, Point{0.05, 0.0})});
  EXPECT_EQ(window_for_reads_checked(far, plain_frame(1000, 800), 1000, 800, win, 1000.0), win);
}

TEST(WindowForReads, SpotSourcesAndChainsGrowTheWindow) {
  const geometry::Frame frame = plain_frame(1000, 800);
  // A spot over the window whose source lies 500 pixels to the right.
  const DevelopSettings one = with_spots({spot(SpotMode::Heal, {{0.125, 0.15}}, 0.01, 0, 100, Point{0.5, 0.0})});
  const auto got = window_for_reads_checked(one, frame, 1000, 800, {100, 100, 50, 50}, 1000.0);
  ASSERT_TRUE(got.has_value());
  // Destination 125 ± 20, 120 ± 20; source moved by 500 pixels. The
  // normalised-to-output map may round a hair either way.
  EXPECT_EQ(got->x, 100u);
  EXPECT_NEAR(static_cast<double>(got->y), 100.0, 1.0);
  EXPECT_NEAR(static_cast<double>(got->x + got->width), 645.0, 1.0);
  EXPECT_EQ(got->y + got->height, 150u);

  // A chain: the window's spot reads from a second spot, which reads a third.
  const DevelopSettings chain = with_spots({
      spot(SpotMode::Clone, {{0.125, 0.15}}, 0.005, 0, 100, Point{0.2, 0.0}),  // reads x ≈ 315..335
      spot(SpotMode::Clone, {{0.325, 0.15}}, 0.005, 0, 100, Point{0.2, 0.0}),  // reads x ≈ 515..535
      spot(SpotMode::Clone, {{0.525, 0.15}}, 0.005, 0, 100, Point{0.2, 0.0}),  // reads x ≈ 715..735
  });
  const auto grown = window_for_reads_checked(chain, frame, 1000, 800, {110, 110, 30, 30}, 1000.0);
  ASSERT_TRUE(grown.has_value());
  EXPECT_EQ(grown->x, 110u);
  EXPECT_NEAR(static_cast<double>(grown->x + grown->width), 735.0, 1.0);
  // Without a stored offset the whole automatic search area is read.
  const DevelopSettings searching = with_spots({spot(SpotMode::Heal, {{0.125, 0.15}}, 0.01)});
  const auto area = window_for_reads_checked(searching, frame, 1000, 800, {100, 100, 50, 50}, 1000.0);
  ASSERT_TRUE(area.has_value());
  EXPECT_NEAR(static_cast<double>(area->x), 125.0 - 20.0 - 42.0, 1.0);
  EXPECT_NEAR(static_cast<double>(area->x + area->width), 125.0 + 20.0 + 42.0, 1.0);
}

TEST(WindowForReads, TooLargeAnAreaIsRefused) {
  const geometry::Frame frame = plain_frame(20000, 10000);
  const DevelopSettings far = with_spots({spot(SpotMode::Heal, {{0.01, 0.01}}, 0.001, 0, 100, Point{0.9, 0.0})});
  // The spot (200, 100) ± 40 meets the window; its source lies 18000 pixels away.
  EXPECT_FALSE(window_for_reads_checked(far, frame, 20000, 10000, {150, 80, 50, 50}, 20000.0).has_value());
  EXPECT_TRUE(window_for_reads_checked(far, frame, 20000, 10000, {300, 80, 50, 50}, 20000.0).has_value());
}

TEST(WindowForReads, EdgeAwareStrokesReachAroundTheirDabs) {
  DevelopSettings s;
  develop::settings::Mask mask;
  mask.id = 1;
  develop::settings::BrushStroke stroke;
  stroke.points = {{0.1, 0.1}};
  stroke.size = 0.01;  // 10 pixels of 1000
  stroke.auto_mask = true;
  mask.components.push_back({std::nullopt, develop::settings::MaskOp::Add, false,
                             develop::settings::MaskShape{develop::settings::MaskShape::Brush{{stroke}}}});
  s.masks.push_back(mask);
  const auto got = window_for_reads_checked(s, plain_frame(1000, 1000), 1000, 1000, {100, 100, 20, 20}, 1000.0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (PixelWindow{75, 75, 50, 50}));
  // A hidden mask's strokes do not count.
  s.masks[0].visible = false;
  EXPECT_EQ(window_for_reads_checked(s, plain_frame(1000, 1000), 1000, 1000, {100, 100, 20, 20}, 1000.0),
            (PixelWindow{100, 100, 20, 20}));
}

TEST(PixelWindow, ClampedIntoTheImage) {
  EXPECT_EQ(PixelWindow::clamped({10, 10, 0, 0}, 5, 5), (PixelWindow{4, 4, 1, 1}));
  EXPECT_EQ(PixelWindow::clamped({0, 0, 100, 100}, 0, 0), (PixelWindow{0, 0, 1, 1}));
  EXPECT_EQ(PixelWindow::clamped({2, 1, 100, 2}, 10, 8), (PixelWindow{2, 1, 8, 2}));
}

}  // namespace
}  // namespace osprane::pipeline::spots
