// Noise reduction of the linear working image: luminance noise by a
// self-guided filter on log luminance that changes only each pixel's
// brightness, colour noise by blurring chromaticity while each pixel keeps
// its own luminance. Radii follow the render's scale, so previews at a
// fraction of full resolution blur proportionally less.
#pragma once

#include <optional>

#include "raster/image.h"

namespace osprane::develop::settings {
struct DevelopSettings;
}

namespace osprane::pipeline::noise_reduction {

struct LumaNr {
  float sigma = 1.0f;   // pixels
  float eps = 1e-7f;    // regulariser, squared stops
  float amount = 0.0f;
  friend bool operator==(const LumaNr&, const LumaNr&) = default;
};

struct ColorNr {
  float sigma = 1.0f;  // pixels
  float amount = 0.0f;
  friend bool operator==(const ColorNr&, const ColorNr&) = default;
};

struct NrParams {
  std::optional<LumaNr> luminance;
  std::optional<ColorNr> color;
  friend bool operator==(const NrParams&, const NrParams&) = default;
};

// The filters for the detail section's noise-reduction settings at render
// scale s (the render's size over the photo's full resolution; clamped to
// 0..1, 1 when not finite). Below one pixel a filter keeps sigma 1 and is
// weakened by the ratio of the wanted to the achieved variance; a part that
// would do almost nothing is left out.
NrParams nr_params(const develop::settings::DevelopSettings& settings, float s);

// Luminance first, then colour; absent parts leave the image as it is.
// Rows run on the shared pool.
void apply_nr(raster::Image<raster::Rgb>& image, const NrParams& params);

}  // namespace osprane::pipeline::noise_reduction
