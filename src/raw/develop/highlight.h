// Highlight reconstruction: camera RGB pixels with one or more channels at
// the sensor's white level rebuilt in place. Plausible colours are learnt
// from the bright unclipped parts of the picture, spread into the blown
// areas by a push-pull pyramid, checked against the colour of the nearly
// clipped rim around them, and each clipped pixel's channels are raised to
// fit while its unclipped channels keep their measured values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "raster/image.h"

namespace osprane::raw::highlight {

// Rebuilds every pixel with a channel at or above `threshold` (relative to
// white 1.0). `multipliers` are the white balance (balanced = m * value),
// `neutral` the balanced colour that counts as colourless (replaced by
// (1, 1, 1) when a component is not finite or leaves [0.0625, 16]). Returns
// the number of clipped pixels found; an image without any is left
// untouched and nothing is allocated. Never fails.
std::size_t reconstruct_with(raster::Image<raster::Rgb>& image, const std::array<float, 3>& multipliers,
                             const std::array<float, 3>& neutral, float threshold);

// The same with a clip mask of one byte per pixel whose bits 0, 1 and 2
// mark red, green and blue as clipped as well. A mask whose length is not
// the pixel count is ignored.
std::size_t reconstruct_masked(raster::Image<raster::Rgb>& image, const std::array<float, 3>& multipliers,
                               const std::array<float, 3>& neutral, std::span<const std::uint8_t> mask,
                               float threshold);

}  // namespace osprane::raw::highlight
