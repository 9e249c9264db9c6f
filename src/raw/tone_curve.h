// A camera profile's tone curve (DNG ProfileToneCurve): a monotone cubic
// through points on [0, 1] x [0, 1].
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace osprane::raw::profile {

struct ToneCurve {
  static constexpr std::size_t kMinPoints = 2;
  static constexpr std::size_t kMaxPoints = 65536;

  // (x, y) pairs, x strictly increasing, both in [0, 1].
  std::vector<std::pair<float, float>> points;

  // From the tag's numbers x0, y0, x1, y1, ...: 2 to 65536 points, each
  // rounded to single precision and inside [0, 1], x strictly increasing;
  // nothing otherwise.
  static std::optional<ToneCurve> from_tag(std::span<const double> values);

  // The monotone cubic Hermite curve at x (clamped to the points' range):
  // slopes are the end secants at the ends and the harmonic mean of the
  // neighbouring secants inside (0 where they differ in sign); y is
  // clamped to [0, 1].
  float eval(float x) const;

  friend bool operator==(const ToneCurve&, const ToneCurve&) = default;
};

}  // namespace osprane::raw::profile
