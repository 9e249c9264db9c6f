// Closed intervals of doubles with outward-rounded arithmetic, and the number
// interface `Real` shared by doubles and intervals, so geometry written once
// can run on single points (doubles) and on whole blocks (intervals) whose
// bounds are guaranteed to contain every exact result.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace osprane::geom {

// The adjacent double toward −∞; NaN and −∞ stay; both zeros give the
// negative double nearest zero.
inline double next_down(double x) {
  if (std::isnan(x) || x == -std::numeric_limits<double>::infinity()) return x;
  if (x == 0.0) return -std::numeric_limits<double>::denorm_min();
  return std::nextafter(x, -std::numeric_limits<double>::infinity());
}

// The adjacent double toward +∞; NaN and +∞ stay; both zeros give the
// positive double nearest zero.
inline double next_up(double x) {
  if (std::isnan(x) || x == std::numeric_limits<double>::infinity()) return x;
  if (x == 0.0) return std::numeric_limits<double>::denorm_min();
  return std::nextafter(x, std::numeric_limits<double>::infinity());
}

// A valid interval has finite bounds with lo <= hi. The invalid interval
// (both bounds NaN) stands for "no bound"; every operation passes it on, and
// every result that would hold a NaN or infinite bound, or lo > hi, becomes it.
struct Interval {
  double lo = 0.0;
  double hi = 0.0;

  static constexpr Interval invalid() {
    return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  }
  // The degenerate interval [x, x].
  static constexpr Interval exact(double x) { return {x, x}; }

  bool is_valid() const { return std::isfinite(lo) && std::isfinite(hi) && lo <= hi; }

  // Bound-wise; the invalid interval is unequal to everything, itself included.
  friend constexpr bool operator==(const Interval&, const Interval&) = default;
};

Interval operator+(const Interval& a, const Interval& b);
Interval operator-(const Interval& a, const Interval& b);
Interval operator*(const Interval& a, const Interval& b);
// Invalid unless the divisor lies wholly on one side of zero.
Interval operator/(const Interval& a, const Interval& b);
Interval operator+(const Interval& a, double k);
Interval operator-(const Interval& a, double k);
Interval operator*(const Interval& a, double k);
// Invalid for k zero or NaN.
Interval operator/(const Interval& a, double k);

// Clamps both bounds into [lo, hi], exactly (no outward step). Invalid for an
// invalid interval or when hi < lo or either bound is NaN.
Interval clamp_range(const Interval& x, double lo, double hi);

// The square root of a value known not to be negative; a lower bound below
// zero is taken as zero. Invalid when the whole interval is negative.
Interval sqrt_nonneg(const Interval& x);

// min(hi, max(lo, x)) when lo <= hi (a NaN x stays NaN); x unchanged when
// lo > hi or a bound is NaN.
inline double clamp_range(double x, double lo, double hi) {
  if (!(lo <= hi)) return x;
  if (std::isnan(x)) return x;
  return x < lo ? lo : (x > hi ? hi : x);
}

// Callers pass sums of squares; a value made slightly negative by rounding
// is taken as zero. NaN stays NaN.
inline double sqrt_nonneg(double x) { return x < 0.0 ? 0.0 : std::sqrt(x); }

// The number interface that geometry written once is evaluated over.
template <class T>
concept Real = requires(T a, T b, double k) {
  { a + b } -> std::convertible_to<T>;
  { a - b } -> std::convertible_to<T>;
  { a * b } -> std::convertible_to<T>;
  { a / b } -> std::convertible_to<T>;
  { a + k } -> std::convertible_to<T>;
  { a - k } -> std::convertible_to<T>;
  { a * k } -> std::convertible_to<T>;
  { a / k } -> std::convertible_to<T>;
  { clamp_range(a, k, k) } -> std::convertible_to<T>;
  { sqrt_nonneg(a) } -> std::convertible_to<T>;
};

static_assert(Real<double>);
static_assert(Real<Interval>);

}  // namespace osprane::geom
