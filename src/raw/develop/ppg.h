// PPG demosaicing of Bayer data: a green plane interpolated along the
// smoothest of four directions, then red and blue from colour differences
// to that plane, the diagonal one along the smoother diagonal.
#pragma once

#include "raster/image.h"
#include "raster/pixel_list.h"
#include "raw/develop/mosaic.h"

namespace osprane::raw::demosaic::ppg {

// The first pass: green at every pixel, width x height, row-major. A
// non-green pixel's estimate never leaves the range of its two nearest
// neighbours on the chosen axis.
raster::PixelList<float> green_plane(const Mosaic& mosaic);

// Both passes over a Bayer mosaic.
raster::Image<raster::Rgb> ppg(const Mosaic& mosaic);

}  // namespace osprane::raw::demosaic::ppg
