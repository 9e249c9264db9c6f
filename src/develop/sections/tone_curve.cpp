#include "develop/sections/tone_curve.h"

#include <cmath>

namespace osprane::develop::settings {

bool ToneCurve::point_curve_is_identity(std::span<const geom::Point> points) {
  constexpr double kDiagonalTolerance = 1e-9;
  for (const geom::Point& p : points) {
    // Written so that a NaN difference fails.
    if (!(std::fabs(p.x - p.y) < kDiagonalTolerance)) return false;
  }
  return true;
}

}  // namespace osprane::develop::settings
