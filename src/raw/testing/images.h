// Small raw images for the tests of the raw component.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "raw/raw_image.h"

namespace osprane::raw::testing {

// A width x height RGGB mosaic of 16-bit samples sample(x, y), black 0,
// white 65535, the whole image active and cropped.
inline RawImage mosaic(std::size_t width, std::size_t height,
                       const std::function<std::uint16_t(std::size_t, std::size_t)>& sample) {
  RawImage image;
  U16Samples samples = U16Samples::uninitialized(width * height);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) samples[y * width + x] = sample(x, y);
  image.data = std::move(samples);
  image.width = width;
  image.height = height;
  image.cfa = Cfa::bayer_static("RGGB");
  image.active_area = {0, 0, width, height};
  image.crop = image.active_area;
  return image;
}

}  // namespace osprane::raw::testing
