// Development of one raw image to camera RGB: normalise the active area,
// demosaic it, then finish it (opcode list 3, default crop, non-square
// pixels undone).
#pragma once

#include <cstdint>

#include "raster/image.h"
#include "raw/error.h"
#include "raw/raw_image.h"

namespace osprane::raw {

// Linear camera RGB (black 0.0, white 1.0, neither balanced nor clamped) cut
// to the default crop, or the normaliser's error for an inconsistent image.
// `quality` goes to demosaicing unchanged: 0 bilinear, 1 PPG, 2 and above
// the best method for the pattern.
RawResult<raster::Image<raster::Rgb>> develop(const RawImage& image, std::uint8_t quality);

}  // namespace osprane::raw
