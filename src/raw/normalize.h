// Normalisation: the active area of a raw image with the black level
// subtracted and white scaled to 1.0, DNG opcode lists 1 and 2 applied. It
// is what demosaicing and the binned preview read.
#pragma once

#include <cstddef>
#include <optional>

#include "raw/cfa.h"
#include "raw/raw_data.h"
#include "raw/raw_image.h"

namespace osprane::raw {

struct Normalized {
  // width x height x samples_per_pixel values in the layout of RawData:
  // black 0, white 1, not clamped (noise stays below 0, overshoots above 1);
  // only values that are not finite become 0.
  F32Samples data;
  std::optional<Cfa> cfa;  // re-phased to the active area's top-left corner
  std::size_t width = 0;   // the active area's size
  std::size_t height = 0;
  std::size_t samples_per_pixel = 1;
};

// The scale that takes plane s from black to white: 1 / (white - mean
// black) when that range is positive, else 1.
float plane_scale(const RawImage& image, std::size_t plane);

// The normalised active area, or the image's consistency error.
RawResult<Normalized> normalized(const RawImage& image);

}  // namespace osprane::raw
