// Applying a white-balance matrix and an exposure gain to a linear image.
#pragma once

#include <optional>

#include "color/perceptual.h"
#include "raster/image.h"

namespace osprane::pipeline::local {

// Replaces every pixel p by max(M * p * gain, 0) per channel (max(p * gain,
// 0) without a matrix); negative and NaN results become 0. Rows run on the
// shared pool.
void wb_gain(raster::Image<raster::Rgb>& image, const std::optional<color::Mat3F>& matrix, float gain);

}  // namespace osprane::pipeline::local
