// Demosaicing: the normalised samples of a raw file turned into camera RGB,
// one triple per sensor pixel. The pattern, the size and a quality level
// choose the method; data that need no interpolation (monochrome samples,
// linear RGB, four-plane data) are copied.
#pragma once

#include <cstdint>

#include "raster/image.h"
#include "raw/normalize.h"

namespace osprane::raw::demosaic {

// Quality 0 is bilinear for every pattern. For Bayer data (2 x 2 with one
// red, two green and one blue cell) of at least 4 x 4 pixels, 1 is PPG and
// anything else AHD; smaller Bayer images always take bilinear. Any other
// pattern takes the X-Trans method at every level but 0. The result has the
// input's size and holds linear camera RGB, neither balanced nor clamped.
// Never fails.
raster::Image<raster::Rgb> demosaic(const Normalized& input, std::uint8_t quality);

}  // namespace osprane::raw::demosaic
