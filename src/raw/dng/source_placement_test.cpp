#include "raw/dng/source_placement.h"

#include <gtest/gtest.h>

namespace osprane::raw::gaintable {
namespace {

using geom::Orientation;
using geom::Point;

TEST(SourcePlacement, UndoesTheDisplayOrientationThenScalesAndShifts) {
  struct Case {
    Orientation o;
    Point expected;  // of (0.25, 0.125) with origin 0 and scale 1
  };
  const Case cases[] = {
      {Orientation::Normal, {0.25, 0.125}},      {Orientation::FlipH, {0.75, 0.125}},
      {Orientation::Rotate180, {0.75, 0.875}},   {Orientation::FlipV, {0.25, 0.875}},
      {Orientation::Transpose, {0.125, 0.25}},   {Orientation::Rotate90, {0.125, 0.75}},
      {Orientation::Transverse, {0.875, 0.75}},  {Orientation::Rotate270, {0.875, 0.25}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourcePlacement::active({{0, 0}, {1, 1}, c.o}, {0.25, 0.125}), c.expected)
        << geom::orientation_name(c.o);
  }
  EXPECT_EQ(SourcePlacement::active({{0, 0}, {1, 1}, Orientation::Rotate90}, {0.25, 0}), (Point{0, 0.75}));
  EXPECT_EQ(SourcePlacement::active({{0.5, -1}, {2, 4}, Orientation::Normal}, {0.25, 0.5}), (Point{1.0, 1.0}));
}

TEST(SourcePlacement, UndoesWhatTheOrientationDoes) {
  // A stored position shown through the orientation comes back to itself.
  for (const Orientation o : geom::kAllOrientations) {
    const Point stored{0.2, 0.7};
    const Point shown = geom::map_norm_point(o, stored);
    const Point back = SourcePlacement::active({{0, 0}, {1, 1}, o}, shown);
    EXPECT_NEAR(back.x, stored.x, 1e-12) << geom::orientation_name(o);
    EXPECT_NEAR(back.y, stored.y, 1e-12) << geom::orientation_name(o);
  }
}

}  // namespace
}  // namespace osprane::raw::gaintable
