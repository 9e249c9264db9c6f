#include "raw/develop/profile_tables.h"

#include <cmath>

#include "color/spaces.h"

namespace osprane::raw::profile {

std::optional<HsvTable> hue_sat_for(const ColorData& data, double weight) {
  if (data.hue_sat_map1 && data.hue_sat_map2) {
    if (auto blended = HsvTable::blend(*data.hue_sat_map1, *data.hue_sat_map2, weight)) return blended;
    return data.hue_sat_map1;
  }
  if (data.hue_sat_map1) return data.hue_sat_map1;
  return data.hue_sat_map2;
}

std::optional<ProfileTables> ProfileTables::make(const ColorData& data, double weight) {
  ProfileTables out;
  out.hue_sat = hue_sat_for(data, weight);
  if (!out.hue_sat && !data.look_table) return std::nullopt;
  using color::Mat3;
  const Mat3 to = Mat3::mul(Mat3::mul(color::PROPHOTO_RGB.from_xyz(), color::bradford(color::D65_WHITE, color::D50_WHITE)),
                            color::REC2020.to_xyz());
  if (std::fabs(to.determinant()) < 1e-300) return std::nullopt;
  out.to_profile = to.to_f32();
  out.from_profile = to.inverse_or_identity().to_f32();
  out.look = data.look_table;
  return out;
}

}  // namespace osprane::raw::profile
