// A DNG profile gain table map: a grid of gains over the image, indexed by a
// weighted brightness of each pixel, that rendering multiplies into the
// linear image. Positions and spacings are relative image coordinates (0 to
// 1 across the image).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "io/bytes.h"

namespace osprane::raw::gaintable {

// Grid points (rows x columns) and table entries a map may hold.
inline constexpr std::uint64_t kMaxGridPoints = 4096;
inline constexpr std::uint64_t kMaxEntries = 4'194'304;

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

  // The map in the bytes of ProfileGainTableMap2 (is_map2) or
  // ProfileGainTableMap, read in the file's byte order; a little-endian
  // file's map is also tried big-endian. Nothing when the bytes do not hold
  // a valid map.
  static std::optional<GainTableMap> parse(io::Bytes bytes, bool big_endian, bool is_map2);

  // The tag bytes in the given byte order, and whether they belong to
  // ProfileGainTableMap2 (written when gamma is not 1, as 32-bit gains).
  static std::pair<bool, std::vector<std::uint8_t>> to_bytes(const GainTableMap& map, bool big_endian);

  friend bool operator==(const GainTableMap&, const GainTableMap&) = default;
};

}  // namespace osprane::raw::gaintable
