// Clipped highlights below the stated white level. Some cameras clip below
// the white level their files state, so blown areas pile up at one stored
// value short of white; that value is found per colour from a histogram of
// the active area, and the samples at or above it are lifted to white.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "raw/raw_image.h"

namespace osprane::raw {

// The pile-up value of red, green and blue; absent where there is none or
// the image does not suit (not 16-bit mosaic data, levels out of range).
std::array<std::optional<std::uint16_t>, 3> saturation_points(const RawImage& image);

// Sets every active-area sample at or above its colour's saturation point
// and below white to white; answers how many changed. A second run changes
// nothing.
std::uint64_t lift_clipped_samples(RawImage& image);

}  // namespace osprane::raw
