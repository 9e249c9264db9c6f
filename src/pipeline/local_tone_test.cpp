#include "pipeline/local_tone.h"

#include <gtest/gtest.h>

#include "develop/settings.h"
#include "pipeline/geometry.h"

namespace osprane::pipeline::local_tone {
namespace {

using develop::settings::DevelopSettings;
using geom::Orientation;
using raster::Image;
using raster::Rgb;

DevelopSettings wanting(bool on, Orientation o = Orientation::Normal) {
  DevelopSettings s;
  s.profile.camera_local_tone = on;
  s.orientation = o;
  return s;
}

Image<Rgb> grey(std::size_t w, std::size_t h, float v) {
  return raster::from_fn(w, h, [v](auto, auto) { return Rgb{v, v, v}; });
}

// A single curve (1 × 1 grid) of the given gains.
LocalTone single_curve(std::vector<float> gains) {
  LocalTone t;
  t.map.points_v = t.map.points_h = 1;
  t.map.points_n = gains.size();
  t.map.gains = std::move(gains);
  t.map.weights = {0, 0, 0, 0, 1};
  return t;
}

TEST(LocalTone, LeftAloneUnlessEverythingAsks) {
  const Image<Rgb> image = grey(8, 6, 0.3f);
  const LocalTone doubling = single_curve({2.0f, 2.0f});
  LocalTone short_table = doubling;
  short_table.map.gains.pop_back();
  LocalTone no_entries = doubling;
  no_entries.map.points_n = 0;
  const auto frame = geometry::Frame::with_lens(8, 6, DevelopSettings{}, true, nullptr);
  struct Case {
    const char* name;
    const LocalTone* tone;
    bool raw;
    bool on;
  };
  const Case cases[] = {
      {"switch off", &doubling, true, false}, {"not raw", &doubling, false, true},
      {"no map", nullptr, true, true},        {"table too short", &short_table, true, true},
      {"no entries", &no_entries, true, true},
  };
  for (const Case& c : cases) {
    Image<Rgb> out = image;
    apply(out, c.tone, c.raw, wanting(c.on), frame);
    EXPECT_EQ(out, image) << c.name;
  }
  Image<Rgb> out = image;
  apply(out, &doubling, true, wanting(true), frame);
  EXPECT_EQ(out.at(3, 3), (Rgb{0.6f, 0.6f, 0.6f}));
}

TEST(LocalTone, UnitGainsChangeNothing) {
  LocalTone t;
  t.map.points_v = 3;
  t.map.points_h = 4;
  t.map.points_n = 5;
  t.map.spacing_v = 0.5;
  t.map.spacing_h = 1.0 / 3;
  t.map.gains.assign(60, 1.0f);
  t.map.weights = {0.3f, 0.3f, 0.3f, 0.05f, 0.05f};
  t.map.gamma = 0.5f;
  Image<Rgb> image = raster::from_fn(10, 7, [](std::size_t x, std::size_t y) { return Rgb{x * 0.1f, y * 0.1f, 0.5f}; });
  const Image<Rgb> before = image;
  apply(image, &t, true, wanting(true), geometry::Frame::with_lens(10, 7, DevelopSettings{}, true, nullptr));
  EXPECT_EQ(image, before);
}

TEST(LocalTone, CurveIsIndexedByTheBrightestProPhotoChannel) {
  const LocalTone t = single_curve({1.0f, 2.0f, 3.0f, 4.0f});
  const auto frame = geometry::Frame::with_lens(4, 4, DevelopSettings{}, true, nullptr);
  Image<Rgb> bright = grey(4, 4, 1.5f);  // weighted input clamped to 1: the last entry
  apply(bright, &t, true, wanting(true), frame);
  EXPECT_FLOAT_EQ(bright.at(0, 0)[0], 1.5f * 4.0f);
  Image<Rgb> dark = grey(4, 4, 0.0f);
  apply(dark, &t, true, wanting(true), frame);
  EXPECT_EQ(dark.at(0, 0)[0], 0.0f);
  // White 0.5 is 0.5 in ProPhoto as well (same white after adaptation):
  // position 2 of 4 entries.
  Image<Rgb> mid = grey(4, 4, 0.5f);
  apply(mid, &t, true, wanting(true), frame);
  EXPECT_NEAR(mid.at(1, 1)[1], 0.5f * 3.0f, 1e-3);
}

// A 2 × 2 grid whose gain grows with the column (left 1, right 3) and
// whose rows differ (top × 1, bottom × 2).
LocalTone corner_grid() {
  LocalTone t;
  t.map.points_v = t.map.points_h = 2;
  t.map.points_n = 1;
  t.map.spacing_v = t.map.spacing_h = 1.0;
  t.map.gains = {1.0f, 3.0f, 2.0f, 6.0f};
  t.map.weights = {1, 0, 0, 0, 0};
  return t;
}

TEST(LocalTone, GridIsInterpolatedAndClampedAtItsEdges) {
  const LocalTone t = corner_grid();
  Image<Rgb> image = grey(4, 2, 0.25f);
  apply(image, &t, true, wanting(true), geometry::Frame::with_lens(4, 2, DevelopSettings{}, true, nullptr));
  // Pixel (0, 0) centre at (0.125, 0.25): gain (1 + 2·0.125)·(1 + 0.25).
  EXPECT_NEAR(image.at(0, 0)[0], 0.25f * 1.25f * 1.25f, 1e-6);
  LocalTone shifted = t;
  shifted.map.origin_h = 2.0;  // every position left of the first column
  shifted.map.origin_v = -5.0;  // and past the last row
  Image<Rgb> clamped = grey(4, 2, 0.25f);
  apply(clamped, &shifted, true, wanting(true), geometry::Frame::with_lens(4, 2, DevelopSettings{}, true, nullptr));
  EXPECT_FLOAT_EQ(clamped.at(3, 0)[0], 0.25f * 2.0f);
}

TEST(LocalTone, TurnedPhotosReadTheSensorPosition) {
  // Decoded 4 × 2, shown turned a quarter clockwise (2 × 4): displayed
  // (u, v) reads the sensor at (v, 1 − u).
  const LocalTone t = corner_grid();
  const DevelopSettings s = wanting(true, Orientation::Rotate90);
  const auto frame = geometry::Frame::with_lens(4, 2, s, true, nullptr);
  Image<Rgb> image = grey(2, 4, 0.25f);
  apply(image, &t, true, s, frame);
  // Displayed pixel (0, 3): u = 0.25, v = 0.875; sensor (0.875, 0.75).
  const float want = 0.25f * ((1.0f + 2.0f * 0.875f) * (1.0f + 0.75f));
  EXPECT_NEAR(image.at(0, 3)[0], want, 1e-5);
  // The same pixel under Rotate270 reads (1 − v, u) = (0.125, 0.25).
  const DevelopSettings r = wanting(true, Orientation::Rotate270);
  Image<Rgb> other = grey(2, 4, 0.25f);
  apply(other, &t, true, r, geometry::Frame::with_lens(4, 2, r, true, nullptr));
  EXPECT_NEAR(other.at(0, 3)[0], 0.25f * ((1.0f + 2.0f * 0.125f) * (1.0f + 0.25f)), 1e-5);
}

}  // namespace
}  // namespace osprane::pipeline::local_tone
