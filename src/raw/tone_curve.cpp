#include "raw/tone_curve.h"

#include <algorithm>
#include <cmath>

namespace osprane::raw::profile {

std::optional<ToneCurve> ToneCurve::from_tag(std::span<const double> values) {
  if (values.size() % 2 != 0 || values.size() < 2 * kMinPoints || values.size() > 2 * kMaxPoints) return std::nullopt;
  ToneCurve curve;
  curve.points.reserve(values.size() / 2);
  for (std::size_t i = 0; i < values.size(); i += 2) {
    const float x = static_cast<float>(values[i]);
    const float y = static_cast<float>(values[i + 1]);
    if (!(x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f)) return std::nullopt;
    if (!curve.points.empty() && !(x > curve.points.back().first)) return std::nullopt;
    curve.points.emplace_back(x, y);
  }
  return curve;
}

namespace {

// The Hermite segment k - 1 .. k at x, in the precision T.
template <class T>
T hermite(const std::vector<std::pair<float, float>>& points, std::size_t k, float x) {
  const std::size_t n = points.size();
  auto secant = [&](std::size_t i) {  // of the segment i .. i + 1
    return (T(points[i + 1].second) - T(points[i].second)) / (T(points[i + 1].first) - T(points[i].first));
  };
  auto slope = [&](std::size_t i) -> T {
    if (i == 0) return secant(0);
    if (i == n - 1) return secant(n - 2);
    const T d0 = secant(i - 1), d1 = secant(i);
    return d0 * d1 <= T(0) ? T(0) : T(2) / (T(1) / d0 + T(1) / d1);
  };
  const T x0 = points[k - 1].first, y0 = points[k - 1].second;
  const T x1 = points[k].first, y1 = points[k].second;
  const T h = x1 - x0;
  const T t = (T(x) - x0) / h;
  const T t2 = t * t, t3 = t2 * t;
  return (((T(2) * t3 - T(3) * t2 + T(1)) * y0 + (t3 - T(2) * t2 + t) * h * slope(k - 1)) +
          (T(3) * t2 - T(2) * t3) * y1) +
         (t3 - t2) * h * slope(k);
}

}  // namespace

float ToneCurve::eval(float x) const {
  const std::size_t n = points.size();
  if (n == 0) return std::clamp(x, 0.0f, 1.0f);
  if (n == 1) return points[0].second;
  x = std::clamp(x, points.front().first, points.back().first);
  const auto above = std::upper_bound(points.begin(), points.end(), x,
                                      [](float v, const std::pair<float, float>& p) { return v < p.first; });
  const std::size_t k = std::clamp<std::size_t>(static_cast<std::size_t>(above - points.begin()), 1, n - 1);
  float y = hermite<float>(points, k, x);
  // Points closer together than single precision resolves (a crafted or
  // damaged profile) make a secant overflow, and infinity times zero gives
  // no number; double precision holds every such secant.
  if (std::isnan(y)) y = static_cast<float>(hermite<double>(points, k, x));
  return std::clamp(y, 0.0f, 1.0f);
}

}  // namespace osprane::raw::profile
