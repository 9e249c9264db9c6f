#include "geom/affine.h"

#include <cmath>

namespace osprane::geom {

Affine Affine::rotate_about(double angle, Point centre) {
  const double cs = std::cos(angle);
  const double sn = std::sin(angle);
  const double cx = centre.x;
  const double cy = centre.y;
  return {cs, sn, -sn, cs, cx - cs * cx + sn * cy, cy - sn * cx - cs * cy};
}

std::optional<Affine> Affine::inverse(const Affine& m) {
  const double det = m.a * m.d - m.c * m.b;
  // A determinant of exactly 1e-300 is still taken.
  if (!std::isfinite(det) || std::fabs(det) < 1e-300) return std::nullopt;
  const double r = 1.0 / det;
  const double a = m.d * r;
  const double b = -m.b * r;
  const double c = -m.c * r;
  const double d = m.a * r;
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) {
    return std::nullopt;
  }
  const double e = (m.c * m.f - m.d * m.e) * r;
  const double f = (m.b * m.e - m.a * m.f) * r;
  if (!std::isfinite(e) || !std::isfinite(f)) return std::nullopt;
  return Affine{a, b, c, d, e, f};
}

}  // namespace osprane::geom
