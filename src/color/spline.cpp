#include "color/spline.h"

#include <algorithm>
#include <cmath>

#include "base/contract.h"
#include "base/numbers.h"

namespace osprane::color {
namespace {

// Knots closer than this in x would make a secant meaningless.
constexpr double MIN_KNOT_GAP = 1e-9;

}  // namespace

MonotoneCurve::MonotoneCurve(std::span<const Point> points) {
  std::vector<Point> pts;
  pts.reserve(points.size());
  for (const Point& p : points) {
    if (std::isfinite(p.first) && std::isfinite(p.second)) pts.push_back(p);
  }
  std::stable_sort(pts.begin(), pts.end(),
                   [](const Point& a, const Point& b) { return base::total_order_less(a.first, b.first); });
  for (const Point& p : pts) {
    if (!xs_.empty() && std::fabs(p.first - xs_.back()) < MIN_KNOT_GAP) continue;
    xs_.push_back(p.first);
    ys_.push_back(p.second);
  }
  if (xs_.size() < 2) {
    xs_ = {0.0, 1.0};
    ys_ = {0.0, 1.0};
  }

  const std::size_t n = xs_.size();
  std::vector<double> d(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) d[k] = (ys_[k + 1] - ys_[k]) / (xs_[k + 1] - xs_[k]);

  std::vector<double>& m = tangents_;
  m.assign(n, 0.0);
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (std::size_t k = 1; k + 1 < n; ++k) m[k] = d[k - 1] * d[k] > 0 ? (d[k - 1] + d[k]) * 0.5 : 0.0;

  // Scale tangent pairs back into the region where the cubic stays
  // monotone; a change to m[k + 1] carries into the next step.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (d[k] == 0) {
      m[k] = 0.0;
      m[k + 1] = 0.0;
      continue;
    }
    const double alpha = m[k] / d[k], beta = m[k + 1] / d[k];
    const double s = alpha * alpha + beta * beta;
    if (s > 9) {
      const double tau = 3 / std::sqrt(s);
      m[k] = tau * alpha * d[k];
      m[k + 1] = tau * beta * d[k];
    }
  }
}

double MonotoneCurve::eval(double x) const {
  if (std::isnan(x)) return x;
  const std::size_t n = xs_.size();
  if (x <= xs_[0]) return ys_[0];
  if (x >= xs_[n - 1]) return ys_[n - 1];
  // First knot not below x; x lies strictly inside (xs[0], xs[n-1]).
  const auto it = std::lower_bound(xs_.begin(), xs_.end(), x, [](double a, double b) { return base::total_order_less(a, b); });
  const auto hi = static_cast<std::size_t>(it - xs_.begin());
  if (xs_[hi] == x) return ys_[hi];
  const std::size_t k = hi - 1;
  const double h = xs_[k + 1] - xs_[k];
  const double t = (x - xs_[k]) / h;
  const double t2 = t * t, t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * ys_[k] + (t3 - 2 * t2 + t) * h * tangents_[k] + (3 * t2 - 2 * t3) * ys_[k + 1] +
         (t3 - t2) * h * tangents_[k + 1];
}

Lut1 MonotoneCurve::to_lut(std::size_t n) const {
  Lut1 lut;
  lut.values.resize(n);
  if (n == 1) lut.values[0] = static_cast<float>(eval(0.0));
  if (n < 2) return lut;
  const double last = static_cast<double>(n - 1);
  for (std::size_t i = 0; i < n; ++i) lut.values[i] = static_cast<float>(eval(static_cast<double>(i) / last));
  return lut;
}

Lut1 Lut1::from_fn(std::size_t n, base::FunctionRef<float(float)> f) {
  Lut1 lut;
  lut.values.resize(n);
  if (n == 1) lut.values[0] = f(0.0f);
  if (n < 2) return lut;
  const float last = static_cast<float>(n - 1);
  for (std::size_t i = 0; i < n; ++i) lut.values[i] = f(static_cast<float>(i) / last);
  return lut;
}

void sample_empty_table() { base::contract_fail("sample: empty lookup table"); }

Lut1 Lut1::compose(const Lut1& outer, const Lut1& inner) {
  Lut1 out;
  out.values.reserve(inner.values.size());
  for (float w : inner.values) out.values.push_back(sample(outer, w));
  return out;
}

}  // namespace osprane::color
