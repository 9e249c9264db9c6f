#include "geom/affine.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "base/testing/values.h"
#include "geom/point.h"

namespace osprane::geom {
namespace {

using osprane::testing::kNaN;
using osprane::testing::kInf;

TEST(Point, DistanceAvoidsOverflow) {
  EXPECT_EQ(Point::dist({0, 0}, {3, 4}), 5.0);
  const double far = Point::dist({-0.5e200, 0.5e200}, {0.5e200, -0.5e200});
  EXPECT_TRUE(std::isfinite(far));
  EXPECT_NEAR(far / 1.4142135623730951e200, 1.0, 1e-15);
  // And underflow: the naive sum of squares would vanish.
  EXPECT_NEAR(Point::dist({0, 0}, {3e-200, 4e-200}) / 5e-200, 1.0, 1e-15);
}

TEST(Point, NaNIsUnequalToEverything) {
  const Point p{kNaN, 1};
  EXPECT_FALSE(p == p);
  EXPECT_TRUE((Point{1, 2}) == (Point{1, 2}));
  EXPECT_TRUE((Point{0.0, 1}) == (Point{-0.0, 1}));
}

TEST(Affine, RotateAbout) {
  for (Point c : {Point{0, 0}, Point{1, 1}, Point{-1e6, 3.5}}) {
    EXPECT_EQ(Affine::rotate_about(0.0, c), Affine::identity());
  }
  const Affine r = Affine::rotate_about(std::numbers::pi / 2, {1, 1});
  const Point q = Affine::apply(r, {2, 1});
  EXPECT_NEAR(q.x, 1.0, 1e-15);
  EXPECT_NEAR(q.y, 2.0, 1e-15);
  // The centre stays put and distances are kept.
  const Affine s = Affine::rotate_about(0.3, {5, -2});
  const Point c = Affine::apply(s, {5, -2});
  EXPECT_NEAR(c.x, 5, 1e-14);
  EXPECT_NEAR(c.y, -2, 1e-14);
  EXPECT_NEAR(Point::dist(Affine::apply(s, {1, 1}), Affine::apply(s, {4, 5})), 5.0, 1e-13);
}

TEST(Affine, Inverse) {
  const auto inv = Affine::inverse({2, 0, 0, 2, 4, 6});
  ASSERT_TRUE(inv.has_value());
  EXPECT_EQ(*inv, (Affine{0.5, 0, 0, 0.5, -2, -3}));
  EXPECT_EQ(Affine::inverse(Affine::identity()), Affine::identity());

  struct Case {
    Affine m;
    bool invertible;
  } cases[] = {
      {{1e-300, 0, 0, 1, 0, 0}, true},  // the threshold itself goes on
      {{1e-301, 0, 0, 1, 0, 0}, false},
      {{1, 0, 0, 1, kInf, 0}, false},
      {{1, 0, 0, 1, 0, kNaN}, false},
      {{kNaN, 0, 0, 1, 0, 0}, false},
      {{1, 2, 2, 4, 0, 0}, false},  // singular
      {{1e200, 0, 0, 1e200, 0, 0}, false},  // determinant overflows
      {{1e-200, 0, 0, 1e200, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m.a);
    EXPECT_EQ(Affine::inverse(c.m).has_value(), c.invertible);
  }
}

TEST(Affine, InverseUndoesTheMap) {
  const Affine m{0.8, -0.6, 0.7, 1.9, 12.5, -3.25};
  const auto inv = Affine::inverse(m);
  ASSERT_TRUE(inv.has_value());
  for (Point p : {Point{0, 0}, Point{100, -7}, Point{-3.5, 44}}) {
    const Point q = Affine::apply(*inv, Affine::apply(m, p));
    EXPECT_NEAR(q.x, p.x, 1e-12);
    EXPECT_NEAR(q.y, p.y, 1e-12);
  }
}

}  // namespace
}  // namespace osprane::geom
