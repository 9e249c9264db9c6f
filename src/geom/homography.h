// A plane projective map held as a 3 × 3 matrix.
#pragma once

#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "geom/point.h"
#include "geom/real.h"

namespace osprane::geom {

// Row-major m[0..8]; maps (x, y) to ((m0·x + m1·y + m2)/w, (m3·x + m4·y + m5)/w)
// with w = m6·x + m7·y + m8. Matrices differing by a non-zero factor map
// alike; nothing here normalises the scale except from_quads (m8 = 1).
struct Homography {
  std::array<double, 9> m{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

  static constexpr Homography identity() { return {}; }

  // The map taking src[i] to dst[i] for i = 0..3, or none when either
  // quadrilateral is degenerate or a coordinate is not finite.
  static std::optional<Homography> from_quads(const std::array<Point, 4>& src,
                                              const std::array<Point, 4>& dst);

  // The matrix product a·b: applying it applies b first, then a.
  static Homography mul(const Homography& a, const Homography& b);

  // A denominator that vanishes (|w| < 1e-300) is replaced by +1e-300, so a
  // point on the horizon maps to huge but finite coordinates.
  static Point apply(const Homography& h, Point p) {
    const auto [x, y] = apply_real(h, p.x, p.y);
    return {x, y};
  }

  // The inverse, or none when the matrix is singular in finite numbers.
  static std::optional<Homography> inverse(const Homography& h);

  // The mapped coordinates evaluated over any Real. On doubles it is exactly
  // `apply`; on intervals it bounds every mapped point, and both results are
  // the invalid interval when the denominator may come near zero.
  template <Real T>
  static std::pair<T, T> apply_real(const Homography& h, const T& x, const T& y) {
    const T w = guarded_denominator((x * h.m[6] + y * h.m[7]) + h.m[8]);
    return {((x * h.m[0] + y * h.m[1]) + h.m[2]) / w, ((x * h.m[3] + y * h.m[4]) + h.m[5]) / w};
  }

  friend constexpr bool operator==(const Homography&, const Homography&) = default;

 private:
  static double guarded_denominator(double w) { return std::fabs(w) < 1e-300 ? 1e-300 : w; }
  static Interval guarded_denominator(const Interval& w) {
    return (w.hi <= -1e-300 || w.lo >= 1e-300) ? w : Interval::invalid();
  }
};

}  // namespace osprane::geom
