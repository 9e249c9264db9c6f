#include "color/cct.h"

#include <algorithm>
#include <cmath>

namespace osprane::color {
namespace {

// Range of the cubic approximation, and the points through which the
// straight continuation in mired runs beyond each end.
constexpr double LOCUS_COOL_END = 1667.0;
constexpr double LOCUS_COOL_SECOND = 1717.0;
constexpr double LOCUS_HOT_ANCHOR = 24500.0;
constexpr double LOCUS_HOT_END = 25000.0;

// Coarse scan and bracket of the nearest-point search, in mired.
constexpr double SCAN_MIRED_MIN = 20.0;
constexpr double SCAN_MIRED_MAX = 1000.0;
constexpr double SCAN_MIRED_STEP = 5.0;
constexpr int GOLDEN_ITERATIONS = 60;
constexpr double GOLDEN = 0.61803398875;

constexpr double TINT_SCALE = 3000.0;

Uv kim_locus(double t) {
  const double t2 = t * t, t3 = t2 * t;
  const double x = t <= 4000.0 ? -2.661239e8 / t3 - 234358.9 / t2 + 877.6956 / t + 0.17991
                               : -3.0258469e9 / t3 + 2107037.9 / t2 + 222.6347 / t + 0.24039;
  const double x2 = x * x, x3 = x2 * x;
  double y;
  if (t <= 2222.0) {
    y = -1.1063814 * x3 - 1.3481102 * x2 + 2.18555832 * x - 0.20219683;
  } else if (t <= 4000.0) {
    y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
  } else {
    y = 3.081758 * x3 - 5.8733867 * x2 + 3.75112997 * x - 0.37001483;
  }
  return xy_to_uv({x, y});
}

// Unit normal of the locus at t, pointing to larger v; the zero vector where
// the chord collapses (at and below about 999 K, both ends sit on the floor).
Uv locus_normal(double t) {
  const double m = 1e6 / t;
  const double cooler = 1e6 / (m + 1.0);
  const double hotter = 1e6 / std::max(m - 1.0, 1.0);
  const Uv a = locus_uv(cooler), b = locus_uv(hotter);
  const double du = b.u - a.u, dv = b.v - a.v;
  const double len = std::max(std::hypot(du, dv), 1e-12);
  Uv n{-dv / len, du / len};
  if (n.v < 0) n = {-n.u, -n.v};
  return n;
}

}  // namespace

Uv xy_to_uv(Xy c) {
  const double d = 12.0 * c.y - 2.0 * c.x + 3.0;
  return {4.0 * c.x / d, 6.0 * c.y / d};
}

Xy uv_to_xy(Uv p) {
  const double d = 2.0 * p.u - 8.0 * p.v + 4.0;
  return {3.0 * p.u / d, 2.0 * p.v / d};
}

Uv locus_uv(double temperature) {
  // The comparison form sends NaN to the floor as well.
  const double t = temperature >= MIN_TEMPERATURE ? temperature : MIN_TEMPERATURE;
  if (t >= LOCUS_COOL_END && t <= LOCUS_HOT_END) return kim_locus(t);
  const bool cool = t < LOCUS_COOL_END;
  const double anchor = cool ? LOCUS_COOL_END : LOCUS_HOT_ANCHOR;
  const double second = cool ? LOCUS_COOL_SECOND : LOCUS_HOT_END;
  const Uv a = kim_locus(anchor), b = kim_locus(second);
  const double s = (1e6 / t - 1e6 / anchor) / (1e6 / second - 1e6 / anchor);
  return {a.u + s * (b.u - a.u), a.v + s * (b.v - a.v)};
}

Xy temp_tint_to_xy(double temperature, double tint) {
  const Uv l = locus_uv(temperature);
  const Uv n = locus_normal(temperature);
  const double k = tint / TINT_SCALE;
  return uv_to_xy({l.u + k * n.u, l.v + k * n.v});
}

TempTint xy_to_temp_tint(Xy c) {
  const Uv p = xy_to_uv(c);
  auto distance = [&](double mired) {
    const Uv l = locus_uv(1e6 / mired);
    return (p.u - l.u) * (p.u - l.u) + (p.v - l.v) * (p.v - l.v);
  };

  // Coarse scan from hot to cool; only a strictly smaller distance moves the
  // best, so ties keep the hotter value.
  double best = SCAN_MIRED_MIN;
  double best_d = distance(best);
  for (int k = 1; SCAN_MIRED_MIN + k * SCAN_MIRED_STEP <= SCAN_MIRED_MAX; ++k) {
    const double m = SCAN_MIRED_MIN + k * SCAN_MIRED_STEP;
    const double d = distance(m);
    if (d < best_d) {
      best = m;
      best_d = d;
    }
  }

  double lo = std::max(best - SCAN_MIRED_STEP, SCAN_MIRED_MIN);
  double hi = std::min(best + SCAN_MIRED_STEP, SCAN_MIRED_MAX);
  for (int i = 0; i < GOLDEN_ITERATIONS; ++i) {
    const double g = (hi - lo) * GOLDEN;
    const double m1 = hi - g, m2 = lo + g;
    if (distance(m1) < distance(m2)) {
      hi = m2;
    } else {
      lo = m1;
    }
  }

  const double t = 1e6 / ((lo + hi) * 0.5);
  const Uv l = locus_uv(t);
  const Uv n = locus_normal(t);
  return {t, TINT_SCALE * ((p.u - l.u) * n.u + (p.v - l.v) * n.v)};
}

Mat3 wb_matrix(const RgbSpace& space, Xy illuminant) {
  return Mat3::mul(Mat3::mul(space.from_xyz(), bradford(illuminant, space.white)), space.to_xyz());
}

}  // namespace osprane::color
