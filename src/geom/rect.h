// A rectangle given by two opposite corners. Where it describes part of a
// photo, coordinates are normalised to the image (0 = left/top edge,
// 1 = right/bottom edge) and (x0, y0) is the top-left corner; the type itself
// enforces neither order nor range.
#pragma once

namespace osprane::geom {

struct Rect {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;

  friend constexpr bool operator==(const Rect& a, const Rect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
  }
};

}  // namespace osprane::geom
