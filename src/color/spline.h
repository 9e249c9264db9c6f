// Monotone cubic curves through control points (they never overshoot between
// points) and curves sampled into one-dimensional tables over 0 ... 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "base/function_ref.h"

namespace osprane::color {

// A curve sampled at n evenly spaced points of 0 ... 1: entry i belongs to
// i / (n - 1).
struct Lut1 {
  std::vector<float> values;

  // Entry i is f(i / (n - 1)), the division in single precision. A table of
  // one entry holds f(0); n = 0 gives an empty table.
  static Lut1 from_fn(std::size_t n, base::FunctionRef<float(float)> f);

  // A table of the inner table's length: the inner curve first, then the
  // outer one (each entry is sample(outer, inner entry)).
  static Lut1 compose(const Lut1& outer, const Lut1& inner);

  friend bool operator==(const Lut1&, const Lut1&) = default;
};

// The table's value at v, linearly interpolated in single precision. v is
// clamped to 0 ... 1; a NaN gives NaN. A one-entry table is a constant.
// Reading an empty table is a contract failure.
inline float sample(const Lut1& lut, float v);

// A Fritsch–Carlson monotone cubic Hermite curve. Built once, never changed.
class MonotoneCurve {
 public:
  using Point = std::pair<double, double>;

  // Points in any order. Non-finite points are dropped, of points closer than
  // 1e-9 in x the first in x order (input order among equal x) stays; fewer
  // than two usable points give the identity line through (0, 0), (1, 1).
  explicit MonotoneCurve(std::span<const Point> points);
  MonotoneCurve(std::initializer_list<Point> points)
      : MonotoneCurve(std::span<const Point>(points.begin(), points.size())) {}

  // The curve at x; flat outside its knots, exactly a knot's y at its x. A
  // NaN x gives NaN.
  double eval(double x) const;

  // n samples of eval at i / (n - 1), computed in double and rounded to
  // float. n = 1 samples at 0; n = 0 gives an empty table.
  Lut1 to_lut(std::size_t n) const;

  const std::vector<double>& xs() const { return xs_; }
  const std::vector<double>& ys() const { return ys_; }
  const std::vector<double>& tangents() const { return tangents_; }

  friend bool operator==(const MonotoneCurve&, const MonotoneCurve&) = default;

 private:
  std::vector<double> xs_;
  std::vector<double> ys_;
  std::vector<double> tangents_;
};

// Defined here so pixel loops can inline it.
[[noreturn]] void sample_empty_table();

inline float sample(const Lut1& lut, float v) {
  const float* values = lut.values.data();
  const std::size_t n = lut.values.size();
  if (n < 2) [[unlikely]] {
    if (n == 0) sample_empty_table();
    return v != v ? v : values[0];
  }
  // Comparisons ordered so that a NaN passes through both clamps.
  const float lo = v < 0.0f ? 0.0f : v;
  const float t = lo > 1.0f ? 1.0f : lo;
  const float f = t * static_cast<float>(n - 1);
  // t >= 0 is false only for NaN, which reads entry 0.
  // A signed conversion is one instruction; f is never negative here.
  std::int64_t i = t >= 0.0f ? static_cast<std::int64_t>(f) : 0;
  const auto last = static_cast<std::int64_t>(n - 2);
  if (i > last) i = last;
  return values[i] + (values[i + 1] - values[i]) * (f - static_cast<float>(i));
}

}  // namespace osprane::color
