#include "pipeline/display.h"

#include <cmath>

namespace osprane::pipeline::output {
namespace {

bool all_finite(const color::Mat3& m) {
  for (const auto& row : m.m)
    for (double v : row)
      if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

std::optional<DisplaySpace> DisplaySpace::from_matrix(const color::Mat3& to_working, std::uint64_t profile_hash) {
  if (std::fabs(to_working.determinant()) < 1e-300) return std::nullopt;
  const color::Mat3 inverse = to_working.inverse_or_identity();
  const color::Mat3 to_xyz = color::Mat3::mul(color::REC2020.to_xyz(), to_working);
  const std::array<double, 3> luma = to_xyz.m[1];
  if (!all_finite(to_working) || !all_finite(inverse)) return std::nullopt;
  for (double v : luma)
    if (!std::isfinite(v)) return std::nullopt;
  if (std::fabs(luma[0] + luma[1] + luma[2] - 1.0) > 0.001) return std::nullopt;
  return DisplaySpace{profile_hash, inverse.to_f32(), to_working.to_f32(),
                      {static_cast<float>(luma[0]), static_cast<float>(luma[1]), static_cast<float>(luma[2])}};
}

}  // namespace osprane::pipeline::output
