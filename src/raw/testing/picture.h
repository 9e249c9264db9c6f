// Test support: Bayer mosaics made from a real photograph of the shared
// data (scaled with ImageMagick), so that synthetic raw files carry
// realistic content; a smooth synthetic picture stands in when the shared
// data or the tool is missing.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/testing/shared_data.h"
#include "raw/codecs/testing/pnm.h"

namespace osprane::raw::testing {

// A width x height RGGB mosaic of `bits`-bit samples (black at `black`).
inline std::vector<std::uint16_t> picture_mosaic(std::size_t width, std::size_t height, unsigned bits,
                                                 unsigned black = 0) {
  std::vector<std::uint16_t> mosaic(width * height);
  const double top = static_cast<double>((1u << bits) - 1 - black);
  const auto dir = osprane::testing::shared_data_dir();
  if (dir && osprane::testing::have_tool("convert")) {
    osprane::testing::TempDir tmp;
    const auto out = tmp.path() / "picture.ppm";
    const auto source = *dir / "images/jpeg/mei_Canon_EOS_7D.jpg";
    int status = -1;
    osprane::testing::run_command("convert '" + source.string() + "' -resize " + std::to_string(width) + "x" +
                                      std::to_string(height) + "! -depth 16 'ppm:" + out.string() + "' 2>&1",
                                  &status);
    const auto ppm = status == 0 ? read_pnm(out) : std::nullopt;
    if (ppm && ppm->width == width && ppm->height == height && ppm->channels == 3) {
      for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
          const unsigned channel = (y % 2) + (x % 2);  // R, G, G, B
          const double v = ppm->samples[(y * width + x) * 3 + channel] / double(ppm->maxval);
          mosaic[y * width + x] = static_cast<std::uint16_t>(black + std::lround(v * top));
        }
      }
      return mosaic;
    }
  }
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const double v = 0.5 + 0.5 * std::sin(0.013 * x + 0.021 * y + (x % 2) + 2.0 * (y % 2));
      mosaic[y * width + x] = static_cast<std::uint16_t>(black + std::lround(v * top));
    }
  }
  return mosaic;
}

}  // namespace osprane::raw::testing
