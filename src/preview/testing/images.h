// Small test pictures for the preview cache tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "preview/disk.h"

namespace osprane::preview::testing {

// A smooth colour ramp (JPEG keeps it close), alpha 128.
RgbaImage ramp(std::size_t width, std::size_t height, std::uint8_t seed = 0);

inline std::shared_ptr<const RgbaImage> shared_ramp(std::size_t width, std::size_t height, std::uint8_t seed = 0) {
  return std::make_shared<const RgbaImage>(ramp(width, height, seed));
}

// The largest difference of one colour channel between two images of the same size.
int max_difference(const RgbaImage& a, const RgbaImage& b);

}  // namespace osprane::preview::testing
