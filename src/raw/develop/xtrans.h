// Demosaicing for patterns that are not Bayer, built for the 6 x 6 X-Trans
// pattern but reading everything from the pattern itself. Two passes: a
// green plane from a robust mean of the nearest green samples, then red and
// blue from colour differences to it, each same-colour neighbour of the
// 5 x 5 window weighted inversely to its squared distance and to how much
// its green differs from the pixel's.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "raster/image.h"
#include "raster/pixel_list.h"
#include "raw/develop/mosaic.h"

namespace osprane::raw::demosaic::xtrans {

struct Offset {
  int dx = 0;
  int dy = 0;
  friend bool operator==(const Offset&, const Offset&) = default;
};

// Neighbour offsets per pattern cell (row-major), so that interior pixels
// need no pattern arithmetic.
struct Offsets {
  // (radius 1, radius 2): the offsets to green cells within that radius,
  // dy outer, dx inner, (0, 0) left out.
  std::vector<std::array<std::vector<Offset>, 2>> green;
  // (red, blue): the offsets of the 5 x 5 window, (0, 0) included, whose
  // cell has that colour.
  std::vector<std::array<std::vector<Offset>, 2>> red_blue;
  std::size_t width = 1;
  std::size_t height = 1;

  static Offsets make(const Cfa& cfa);
};

// The most values robust_mean is given (a 5 x 5 window less its centre).
inline constexpr std::size_t kMaxMeanValues = 24;

// A mean that trusts values near the median: each value weighs
// 1 / (|v - m| + 0.001), m being the upper middle value in IEEE total
// order; sums in the order given. 1 to 24 values.
float robust_mean(std::span<const float> values);

// The green plane, width x height, row-major.
raster::PixelList<float> green(const Mosaic& mosaic, const Offsets& offsets);

// Red and blue around the finished green plane.
raster::Image<raster::Rgb> directional(const Mosaic& mosaic, const Offsets& offsets,
                                       const raster::PixelList<float>& green);

}  // namespace osprane::raw::demosaic::xtrans
