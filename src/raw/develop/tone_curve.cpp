#include "raw/develop/tone_curve.h"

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

float ToneCurve::eval(float x) const {
  const std::size_t n = points.size();
  if (n == 0) return std::clamp(x, 0.0f, 1.0f);
  if (n == 1) return points[0].second;
  x = std::clamp(x, points.front().first, points.back().first);
  const auto above = std::upper_bound(points.begin(), points.end(), x,
                                      [](float v, const std::pair<float, float>& p) { return v < p.first; });
  const std::size_t k = std::clamp<std::size_t>(static_cast<std::size_t>(above - points.begin()), 1, n - 1);
  auto secant = [&](std::size_t i) {  // of the segment i .. i + 1
    return (points[i + 1].second - points[i].second) / (points[i + 1].first - points[i].first);
  };
  auto slope = [&](std::size_t i) {
    if (i == 0) return secant(0);
    if (i == n - 1) return secant(n - 2);
    const float d0 = secant(i - 1), d1 = secant(i);
    return d0 * d1 <= 0.0f ? 0.0f : 2.0f / (1.0f / d0 + 1.0f / d1);
  };
  const auto [x0, y0] = points[k - 1];
  const auto [x1, y1] = points[k];
  const float h = x1 - x0;
  const float t = (x - x0) / h;
  const float t2 = t * t, t3 = t2 * t;
  const float y = (((2.0f * t3 - 3.0f * t2 + 1.0f) * y0 + (t3 - 2.0f * t2 + t) * h * slope(k - 1)) +
                   (3.0f * t2 - 2.0f * t3) * y1) +
                  (t3 - t2) * h * slope(k);
  return std::clamp(y, 0.0f, 1.0f);
}

}  // namespace osprane::raw::profile
