#include "preview/testing/images.h"

#include <algorithm>
#include <cstdlib>

namespace osprane::preview::testing {

RgbaImage ramp(std::size_t width, std::size_t height, std::uint8_t seed) {
  return raster::from_fn(width, height, [&](std::size_t x, std::size_t y) {
    return raster::Rgba8{static_cast<std::uint8_t>((x * 255) / std::max<std::size_t>(width, 1)),
                         static_cast<std::uint8_t>((y * 255) / std::max<std::size_t>(height, 1)),
                         static_cast<std::uint8_t>(seed + 64), 128};
  });
}

int max_difference(const RgbaImage& a, const RgbaImage& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(a.pixels[i][c]) - int(b.pixels[i][c])));
  return worst;
}

}  // namespace osprane::preview::testing
