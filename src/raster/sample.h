// Reading an RGB image at a continuous position.
#pragma once

#include "raster/image.h"

namespace osprane::raster {

// The bilinear interpolation of the four pixels around (x, y), in pixel
// units with pixel (i, j) centred on (i + 0.5, j + 0.5); positions outside
// the pixel centres take the nearest edge pixels. A NaN coordinate gives NaN.
// Allocates nothing and reads four pixels; an image without pixels gives 0.
Rgb sample_bilinear(const Image<Rgb>& image, float x, float y);

}  // namespace osprane::raster
