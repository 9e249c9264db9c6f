// The automatic estimate of lateral chromatic aberration: red and blue
// modelled as pure radial magnifications against green about the image
// centre, measured at strong edges that cross the radius.
#pragma once

#include <utility>

#include "raster/image.h"

namespace osprane::pipeline::lateral_ca {

// (red scale, blue scale): a feature at radius ρ in green lies at radius
// ρ·(1 + k) in that channel; 0 means no correction. `image` is linear RGB in
// any orientation. Cached process-wide (the last 16) by image content.
std::pair<double, double> estimate_lateral_ca(const raster::Image<raster::Rgb>& image);

// The same without the cache.
std::pair<double, double> estimate_lateral_ca_uncached(const raster::Image<raster::Rgb>& image);

}  // namespace osprane::pipeline::lateral_ca
