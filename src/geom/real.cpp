#include "geom/real.h"

#include <algorithm>

namespace osprane::geom {

namespace {

// The final check every operation ends with.
Interval checked(double lo, double hi) {
  if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) return Interval::invalid();
  return {lo, hi};
}

bool all_finite(double p, double q, double r, double s) {
  return std::isfinite(p) && std::isfinite(q) && std::isfinite(r) && std::isfinite(s);
}

Interval hull_of_four(double p, double q, double r, double s) {
  if (!all_finite(p, q, r, s)) return Interval::invalid();
  const double lo = std::min(std::min(p, q), std::min(r, s));
  const double hi = std::max(std::max(p, q), std::max(r, s));
  return checked(next_down(lo), next_up(hi));
}

}  // namespace

Interval operator+(const Interval& a, const Interval& b) {
  return checked(next_down(a.lo + b.lo), next_up(a.hi + b.hi));
}

Interval operator-(const Interval& a, const Interval& b) {
  return checked(next_down(a.lo - b.hi), next_up(a.hi - b.lo));
}

Interval operator*(const Interval& a, const Interval& b) {
  return hull_of_four(a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi);
}

Interval operator/(const Interval& a, const Interval& b) {
  // Also refuses an invalid divisor: NaN compares false both ways.
  if (!(b.lo > 0.0 || b.hi < 0.0)) return Interval::invalid();
  return hull_of_four(a.lo / b.lo, a.lo / b.hi, a.hi / b.lo, a.hi / b.hi);
}

Interval operator+(const Interval& a, double k) {
  return checked(next_down(a.lo + k), next_up(a.hi + k));
}

Interval operator-(const Interval& a, double k) {
  return checked(next_down(a.lo - k), next_up(a.hi - k));
}

Interval operator*(const Interval& a, double k) {
  if (k >= 0.0) return checked(next_down(a.lo * k), next_up(a.hi * k));
  return checked(next_down(a.hi * k), next_up(a.lo * k));
}

Interval operator/(const Interval& a, double k) {
  if (k > 0.0) return checked(next_down(a.lo / k), next_up(a.hi / k));
  if (k < 0.0) return checked(next_down(a.hi / k), next_up(a.lo / k));
  return Interval::invalid();
}

Interval clamp_range(const Interval& x, double lo, double hi) {
  if (!(x.lo <= x.hi) || !(lo <= hi)) return Interval::invalid();
  return checked(std::min(hi, std::max(lo, x.lo)), std::min(hi, std::max(lo, x.hi)));
}

Interval sqrt_nonneg(const Interval& x) {
  if (!(x.lo <= x.hi) || x.hi < 0.0) return Interval::invalid();
  return checked(next_down(std::sqrt(std::max(x.lo, 0.0))), next_up(std::sqrt(x.hi)));
}

}  // namespace osprane::geom
