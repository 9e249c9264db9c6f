// AHD (adaptive homogeneity-directed) demosaicing of Bayer data: the image is
// interpolated once along rows and once along columns, both results are
// taken to CIE L*a*b*, and each pixel keeps the result that is more
// homogeneous around it, or the mean of both on a tie.
//
// The work runs in tiles of at most 128 x 128 pixels, each with a mirrored
// margin of 6 pixels that the five steps consume exactly; every value
// depends only on the mirrored mosaic around its position, so the tiling
// changes memory use and spreading over the pool, never the result.
#pragma once

#include <cstddef>

#include "raster/image.h"
#include "raw/develop/mosaic.h"

namespace osprane::raw::demosaic::ahd {

inline constexpr std::size_t kTileSide = 128;
inline constexpr std::size_t kMargin = 6;

// A Bayer mosaic of at least 4 x 4 pixels, in tiles of kTileSide.
raster::Image<raster::Rgb> ahd(const Mosaic& mosaic);

// The same in tiles of any side of at least 1; the result is the same bits
// whatever the side.
raster::Image<raster::Rgb> ahd_tiled(const Mosaic& mosaic, std::size_t tile_side);

}  // namespace osprane::raw::demosaic::ahd
