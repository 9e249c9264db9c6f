// A point of the plane, in whatever coordinates its holder uses.
#pragma once

#include <cmath>

namespace osprane::geom {

struct Point {
  double x = 0.0;
  double y = 0.0;

  // Euclidean distance without overflow or underflow on the way.
  static double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

  // Numeric comparison: a NaN coordinate makes a point unequal to everything.
  friend constexpr bool operator==(Point a, Point b) { return a.x == b.x && a.y == b.y; }
};

}  // namespace osprane::geom
