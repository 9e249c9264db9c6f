// A camera profile's hue/saturation/value table: hue shifts, saturation
// scales and value scales sampled over hue, saturation and value, as DNG
// ProfileHueSatMap and ProfileLookTable tags carry them. Building tables
// from tags and applying them belong to the camera-profile code.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace osprane::raw::profile {

struct HsvTable {
  // (hue shift in degrees, saturation scale, value scale). The entry of value
  // sample k, hue sample i, saturation sample j is at j + S * (i + H * k); an
  // entry past the end counts as the neutral (0, 1, 1).
  std::vector<std::array<float, 3>> data;
  std::size_t hue_divisions = 0;  // H, samples around the hue circle
  std::size_t sat_divisions = 0;  // S, samples from 0 to 1
  std::size_t val_divisions = 0;  // V; 0 or 1 makes the table two-dimensional
  bool srgb_value = false;        // the value axis is indexed by sRGB-encoded value

  friend bool operator==(const HsvTable&, const HsvTable&) = default;
};

}  // namespace osprane::raw::profile
