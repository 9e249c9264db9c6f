// The map from the straightened frame to the source image, with the rotation
// computed once so that searches testing thousands of rectangles at one
// angle do not recompute it.
#pragma once

#include <cmath>

#include "geom/point.h"
#include "geom/rect.h"

namespace osprane::geom::internal {

inline constexpr double kRadiansPerDegree = 0.017453292519943295;

// One millionth of the image size on each side.
inline constexpr double kInsideTolerance = 1e-6;

struct StraightenedFrame {
  double W;
  double H;
  double cos;
  double sin;

  StraightenedFrame(double angle_degrees, double width, double height)
      : W(width), H(height) {
    const double theta = angle_degrees * kRadiansPerDegree;
    cos = std::cos(theta);
    sin = std::sin(theta);
  }

  // The source pixel position shown at pixel position p of the frame.
  Point to_source(Point p) const {
    const double dx = p.x - W / 2;
    const double dy = p.y - H / 2;
    return {(W / 2 + cos * dx) + sin * dy, (H / 2 - sin * dx) + cos * dy};
  }

  // Whether the four corners of the pixel rectangle map into the image, with
  // the inside tolerance; any NaN gives false.
  bool contains_pixel_rect(double x0, double y0, double x1, double y1) const {
    const Point corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    const double lo_x = -kInsideTolerance * W, hi_x = (1 + kInsideTolerance) * W;
    const double lo_y = -kInsideTolerance * H, hi_y = (1 + kInsideTolerance) * H;
    for (const Point& corner : corners) {
      const Point s = to_source(corner);
      if (!(s.x >= lo_x && s.x <= hi_x && s.y >= lo_y && s.y <= hi_y)) return false;
    }
    return true;
  }

  // The same test for a normalised rectangle.
  bool contains(const Rect& r) const {
    return contains_pixel_rect(r.x0 * W, r.y0 * H, r.x1 * W, r.y1 * H);
  }
};

}  // namespace osprane::geom::internal
