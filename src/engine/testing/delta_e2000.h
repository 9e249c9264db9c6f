// Colour differences of 8-bit renderings for the camera-look tests, over
// the pipeline's CIEDE2000 test helper (checked there against the published
// Sharma, Wu and Dalal pairs).
#pragma once

#include <array>

#include "raster/image.h"

namespace osprane::engine::colour_difference {

using Lab = std::array<double, 3>;

double delta_e2000(const Lab& a, const Lab& b);

// Lab of an 8-bit sRGB pixel (alpha ignored), D65 white.
Lab lab_of_srgb8(const raster::Rgba8& p);

// Mean CIEDE2000 over the pixels of two 8-bit pictures of the same size.
double mean_delta_e2000(const raster::Image<raster::Rgba8>& a, const raster::Image<raster::Rgba8>& b);

}  // namespace osprane::engine::colour_difference
