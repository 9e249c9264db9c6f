// A DNG profile gain table map: a grid of gains over the image, indexed by a
// weighted brightness of each pixel, that rendering multiplies into the
// linear image. Positions and spacings are relative image coordinates (0 to
// 1 across the image). Reading and writing the tag bytes belong to the DNG
// code.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace osprane::raw::gaintable {

struct GainTableMap {
  // points_v x points_h x points_n gains, finite and not negative, in the
  // order the tag stores them.
  std::vector<float> gains;
  std::uint64_t points_v = 0;  // grid rows
  std::uint64_t points_h = 0;  // grid columns
  std::uint64_t points_n = 0;  // entries per grid point along the weighted-input axis
  double spacing_v = 0.0;
  double spacing_h = 0.0;
  double origin_v = 0.0;
  double origin_h = 0.0;
  std::array<float, 5> weights{};  // the input weights, in the DNG order
  float gamma = 1.0f;              // 1 for ProfileGainTableMap, 0.25 to 4 for ProfileGainTableMap2

  friend bool operator==(const GainTableMap&, const GainTableMap&) = default;
};

}  // namespace osprane::raw::gaintable
