// Sensor-dust finder: the small, soft, dark, roughly round spots dust
// leaves on a photo, for the "Find Dust Spots" command to turn into heal
// spots. Never fails: unusable input gives no spots.
#pragma once

#include <cstddef>
#include <vector>

#include "raster/image.h"

namespace osprane::pipeline::dust {

// Most spots reported, strongest first.
inline constexpr std::size_t kMaxSpots = 60;
// Images narrower or lower than this are not searched.
inline constexpr std::size_t kMinSide = 32;

struct DustSpot {
  double x = 0.0;       // centre, normalised by the width
  double y = 0.0;       // and by the height
  double size = 0.0;    // radius as a fraction of the longer side
  float strength = 0.0f;  // the highest pixel score, for ordering only
  friend bool operator==(const DustSpot&, const DustSpot&) = default;
};

// The dust spots of an 8-bit RGBA photo (values used as they are, alpha
// ignored) at `sensitivity` 0..100 (values outside count as the nearer end).
std::vector<DustSpot> detect(const raster::Image<raster::Rgba8>& image, float sensitivity);

}  // namespace osprane::pipeline::dust
