// A two-dimensional affine map.
#pragma once

#include <optional>

#include "geom/point.h"

namespace osprane::geom {

// Sends (x, y) to (a·x + c·y + e, b·x + d·y + f): (a, b) is where a unit step
// along x goes, (c, d) where a unit step along y goes, (e, f) the translation.
struct Affine {
  double a = 1.0;
  double b = 0.0;
  double c = 0.0;
  double d = 1.0;
  double e = 0.0;
  double f = 0.0;

  static constexpr Affine identity() { return {}; }

  // Runs per output pixel: a handful of multiply-adds, no branches.
  static constexpr Point apply(const Affine& m, Point p) {
    return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
  }

  // The rotation by `angle` radians about `centre`; with y pointing down a
  // positive angle turns clockwise on screen.
  static Affine rotate_about(double angle, Point centre);

  // The inverse map, or none when it cannot be inverted in finite numbers.
  static std::optional<Affine> inverse(const Affine& m);

  friend constexpr bool operator==(const Affine&, const Affine&) = default;
};

}  // namespace osprane::geom
