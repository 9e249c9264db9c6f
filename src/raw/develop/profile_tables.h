// A camera profile's look tables prepared for one white point: the
// hue/saturation map interpolated between the two calibrations, the look
// table, and the matrices between the linear Rec.2020 working space and
// linear ProPhoto RGB (D50), the space the tables are defined in.
#pragma once

#include <array>
#include <optional>

#include "raw/color_data.h"
#include "raw/hsv_table.h"

namespace osprane::raw::profile {

// The hue/saturation map for a calibration weight (1: map 1 alone, 0: map
// 2 alone): both maps blended, map 1 when they cannot be, the one present,
// or nothing.
std::optional<HsvTable> hue_sat_for(const ColorData& data, double weight);

struct ProfileTables {
  std::optional<HsvTable> hue_sat;
  std::optional<HsvTable> look;
  std::array<std::array<float, 3>, 3> to_profile{};    // linear Rec.2020 (D65) to linear ProPhoto (D50)
  std::array<std::array<float, 3>, 3> from_profile{};  // its inverse

  // Nothing when the colour data holds neither a hue/saturation map nor a
  // look table.
  static std::optional<ProfileTables> make(const ColorData& data, double weight);
};

}  // namespace osprane::raw::profile
