// Bilinear demosaicing: each missing colour is the mean of the nearest
// samples of that colour (within one pixel, else within two). The one
// method that serves every pattern.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "raster/image.h"
#include "raw/develop/mosaic.h"

namespace osprane::raw::demosaic::bilinear {

struct Offset {
  int dx = 0;
  int dy = 0;
  friend bool operator==(const Offset&, const Offset&) = default;
};

// For every pattern cell (row-major) and colour, the offsets whose cell has
// that colour: those of the 3 x 3 window, or those of the 5 x 5 window when
// the 3 x 3 one holds none; dy outer, dx inner. Empty when the colour does
// not occur within two cells.
using Table = std::vector<std::array<std::vector<Offset>, 3>>;
Table neighbour_table(const Cfa& cfa);

raster::Image<raster::Rgb> bilinear(const Mosaic& mosaic);

}  // namespace osprane::raw::demosaic::bilinear
