// Desaturating purple and green colour fringes along high-contrast edges,
// and the separable minimum/maximum filter it uses.
#pragma once

#include <cstddef>

#include "raster/image.h"

namespace osprane::develop::settings {
struct DevelopSettings;
}

namespace osprane::pipeline::defringe {

// Reduces, in place, the Oklab chroma of pixels that sit near a strong
// lightness edge, are noticeably coloured and whose hue falls in the
// settings' purple or green band; lightness never changes. `scale` is the
// image's pixel length over 4000, so windows follow the resolution. Does
// nothing unless the optics section is on and an amount is above 0.
void defringe(raster::Image<raster::Rgb>& image, const develop::settings::DevelopSettings& settings, double scale);

// The minimum (or with `max`, the maximum) of the plane over the square
// window of half-size `radius` around each pixel, clipped to the image: a
// pass along each row, then down each column of that result. A NaN never
// wins unless the whole window is NaN.
raster::Image<float> min_filter(const raster::Image<float>& plane, std::size_t radius, bool max);

}  // namespace osprane::pipeline::defringe
