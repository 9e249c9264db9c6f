#include "geom/orientation.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/testing/values.h"

namespace osprane::geom {
namespace {

using osprane::testing::kNaN;

void expect_mapped_rect(const Rect& got, const Rect& want) {
  EXPECT_NEAR(got.x0, want.x0, 1e-12);
  EXPECT_NEAR(got.y0, want.y0, 1e-12);
  EXPECT_NEAR(got.x1, want.x1, 1e-12);
  EXPECT_NEAR(got.y1, want.y1, 1e-12);
}

TEST(Orientation, ExifNumbersFollowDeclarationOrder) {
  for (int n = 1; n <= 8; ++n) {
    const auto o = orientation_from_exif(n);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(exif_number(*o), n);
  }
  EXPECT_FALSE(orientation_from_exif(0).has_value());
  EXPECT_FALSE(orientation_from_exif(9).has_value());
  EXPECT_EQ(exif_number(Orientation::Rotate90), 6);
  EXPECT_EQ(exif_number(Orientation::Rotate270), 8);
}

TEST(Orientation, PointTable) {
  // Where the normalised point (x, y) = (0.1, 0.3) of the stored image shows.
  const double x = 0.1, y = 0.3;
  struct Case {
    Orientation o;
    Point want;
  } cases[] = {
      {Orientation::Normal, {x, y}},          {Orientation::FlipH, {1 - x, y}},
      {Orientation::Rotate180, {1 - x, 1 - y}}, {Orientation::FlipV, {x, 1 - y}},
      {Orientation::Transpose, {y, x}},       {Orientation::Rotate90, {1 - y, x}},
      {Orientation::Transverse, {1 - y, 1 - x}}, {Orientation::Rotate270, {y, 1 - x}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(orientation_name(c.o));
    const Point p = map_norm_point(c.o, {x, y});
    EXPECT_NEAR(p.x, c.want.x, 1e-15);
    EXPECT_NEAR(p.y, c.want.y, 1e-15);
    EXPECT_EQ(swaps_axes(c.o), c.o == Orientation::Transpose || c.o == Orientation::Rotate90 ||
                                   c.o == Orientation::Transverse || c.o == Orientation::Rotate270);
  }
}

TEST(Orientation, MapNormRect) {
  const Rect r{0.1, 0.2, 0.3, 0.5};
  expect_mapped_rect(map_norm_rect(Orientation::Rotate90, r), {0.5, 0.1, 0.8, 0.3});
  expect_mapped_rect(map_norm_rect(Orientation::Rotate270, r), {0.2, 0.7, 0.5, 0.9});
  expect_mapped_rect(map_norm_rect(Orientation::Transpose, r), {0.2, 0.1, 0.5, 0.3});
  expect_mapped_rect(map_norm_rect(Orientation::FlipH, r), {0.7, 0.2, 0.9, 0.5});
  // The corners come back ordered even without a turn.
  EXPECT_EQ(map_norm_rect(Orientation::Normal, {0.8, 0.9, 0.2, 0.1}), (Rect{0.2, 0.1, 0.8, 0.9}));
  // A NaN coordinate yields to the other corner's value.
  EXPECT_EQ(map_norm_rect(Orientation::Normal, {kNaN, 0.2, 0.3, 0.5}), (Rect{0.3, 0.2, 0.3, 0.5}));
  const Rect both_nan = map_norm_rect(Orientation::Rotate90, {kNaN, 0.2, kNaN, 0.5});
  EXPECT_TRUE(std::isnan(both_nan.y0) && std::isnan(both_nan.y1));
}

TEST(Orientation, TurningKeepsFamily) {
  const Orientation plain[] = {Orientation::Normal, Orientation::Rotate90, Orientation::Rotate180,
                               Orientation::Rotate270};
  const Orientation mirror[] = {Orientation::FlipH, Orientation::Transverse, Orientation::FlipV,
                                Orientation::Transpose};
  for (int i = 0; i < 4; ++i) {
    for (int k = -4; k <= 8; ++k) {
      const int j = ((i + k) % 4 + 4) % 4;
      EXPECT_EQ(turned(plain[i], k), plain[j]);
      EXPECT_EQ(turned(mirror[i], k), mirror[j]);
    }
  }
  // A turned photo's points land where one more clockwise quarter turn puts them.
  for (Orientation o : kAllOrientations) {
    const Point p = map_norm_point(o, {0.2, 0.7});
    const Point q = map_norm_point(turned(o, 1), {0.2, 0.7});
    EXPECT_NEAR(q.x, 1 - p.y, 1e-15);
    EXPECT_NEAR(q.y, p.x, 1e-15);
  }
}

TEST(Orientation, Names) {
  for (Orientation o : kAllOrientations) EXPECT_EQ(orientation_from_name(orientation_name(o)), o);
  EXPECT_EQ(orientation_name(Orientation::Rotate90), "Rotate90");
  EXPECT_FALSE(orientation_from_name("rotate90").has_value());
  EXPECT_FALSE(orientation_from_name("6").has_value());
  EXPECT_FALSE(orientation_from_name("").has_value());
}

}  // namespace
}  // namespace osprane::geom
