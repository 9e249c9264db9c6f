#include "pipeline/transform.h"

#include <gtest/gtest.h>

#include "develop/settings.h"

namespace osprane::pipeline::transform {
namespace {

using develop::settings::DevelopSettings;
using geom::Homography;
using geom::Point;

DevelopSettings with_geometry(double vertical, double horizontal, double rotate, double aspect, double scale,
                              double offset_x, double offset_y) {
  DevelopSettings s;
  s.geometry.vertical = vertical;
  s.geometry.horizontal = horizontal;
  s.geometry.rotate = rotate;
  s.geometry.aspect = aspect;
  s.geometry.scale = scale;
  s.geometry.offset_x = offset_x;
  s.geometry.offset_y = offset_y;
  return s;
}

double jacobian_at_centre(const Homography& h) {
  const Point c = Homography::apply(h, {0, 0});
  const Point d = Homography::apply(h, {1e-6, 0});
  const Point e = Homography::apply(h, {0, 1e-6});
  return ((d.x - c.x) * (e.y - c.y) - (d.y - c.y) * (e.x - c.x)) / 1e-12;
}

TEST(Manual, NeutralSlidersAreExactlyTheIdentity) {
  EXPECT_EQ(manual(DevelopSettings{}), Homography::identity());
  EXPECT_EQ(manual(with_geometry(0, 0, 0, 0, 100, 0, 0)), Homography::identity());
}

TEST(Manual, EachSliderMovesPointsAsDocumented) {
  struct Case {
    const char* name;
    DevelopSettings settings;
    Point from, to;
  };
  const Case cases[] = {
      {"rotate 90", with_geometry(0, 0, 90, 0, 100, 0, 0), {1, 0}, {0, 1}},
      {"aspect 200 halves x", with_geometry(0, 0, 0, 200, 100, 0, 0), {1, 0}, {0.5, 0}},
      {"aspect 200 doubles y", with_geometry(0, 0, 0, 200, 100, 0, 0), {0, 1}, {0, 2}},
      {"scale 0 clamps to 0.1", with_geometry(0, 0, 0, 0, 0, 0, 0), {1, 1}, {0.1, 0.1}},
      {"scale 2000 clamps to 10", with_geometry(0, 0, 0, 0, 2000, 0, 0), {1, 1}, {10, 10}},
      {"offsets move the centre", with_geometry(0, 0, 0, 0, 100, 100, 100), {0, 0}, {0.5, -0.5}},
      {"vertical keystone keeps the centre", with_geometry(100, 0, 0, 0, 100, 0, 0), {0, 0}, {0, 0}},
      {"horizontal keystone keeps the centre", with_geometry(0, -70, 0, 0, 100, 0, 0), {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    const Point p = Homography::apply(manual(c.settings), c.from);
    EXPECT_NEAR(p.x, c.to.x, 1e-12) << c.name;
    EXPECT_NEAR(p.y, c.to.y, 1e-12) << c.name;
  }
}

TEST(Manual, KeystoneKeepsTheAreaAtTheCentreAndBendsVerticals) {
  const Homography h = manual(with_geometry(100, 0, 0, 0, 100, 0, 0));
  EXPECT_NEAR(jacobian_at_centre(h), 1.0, 1e-4);
  // A keystone is projective: the two sides of the frame lean towards or
  // away from each other.
  const Point top_left = Homography::apply(h, {-1, -0.6}), bottom_left = Homography::apply(h, {-1, 0.6});
  const Point top_right = Homography::apply(h, {1, -0.6}), bottom_right = Homography::apply(h, {1, 0.6});
  EXPECT_GT(std::fabs((top_right.x - top_left.x) - (bottom_right.x - bottom_left.x)), 0.1);
  EXPECT_NE(h.m[7], 0.0);
}

TEST(Manual, OrderIsKeystoneThenRotationThenOffset) {
  // The offset is added last, after the rotation: the centre lands on the
  // offset itself whatever the rotation.
  const Point c = Homography::apply(manual(with_geometry(30, 20, 5, 0, 100, 40, 0)), {0, 0});
  EXPECT_NEAR(c.x, 0.2, 1e-12);
  EXPECT_NEAR(c.y, 0.0, 1e-12);
}

TEST(RotationHomography, ChangesTheUnitOnly) {
  const Homography h{{1.1, 0.2, 0.3, -0.1, 0.9, 0.4, 0.05, -0.07, 1.0}};
  EXPECT_EQ(rotation_homography(h, 1.0), h);
  const Homography s = rotation_homography(h, 2.0);
  // A point in the larger unit maps like the point in the smaller unit.
  const Point p = Homography::apply(s, {0.6, -0.4});
  const Point q = Homography::apply(h, {0.3, -0.2});
  EXPECT_NEAR(p.x, 2 * q.x, 1e-12);
  EXPECT_NEAR(p.y, 2 * q.y, 1e-12);
}

}  // namespace
}  // namespace osprane::pipeline::transform
