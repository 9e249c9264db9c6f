// Approximate Gaussian blur by three box passes in each direction, computed
// with running sums so that the cost per pixel does not grow with sigma.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "raster/image.h"

namespace osprane::raster {

// Radii of the three boxes, in pass order; radius r averages 2r + 1 taps and
// radius 0 is skipped.
using BoxRadii = std::array<std::size_t, 3>;

// The boxes whose summed variances come closest to sigma squared, narrow
// boxes first; sigma is clamped to twice the larger side (at least 1) and to
// 65536. None for an empty size, a NaN sigma or a sigma at or below 0.3. The
// GPU back end asks this too, so both back ends choose the same boxes.
std::optional<BoxRadii> radii_for(std::size_t width, std::size_t height, float sigma);

// The standard deviation the three boxes chosen for sigma reach together
// (without the clamp to an image size), or 0 when there is no blur.
float box_sigma(float sigma);

// A new image blurred with three horizontal box passes per row, then three
// vertical passes, edges repeating their pixels. Without radii (or with all
// radii 0) the result is a copy. Built for float and Rgb pixels; each
// channel comes out as if blurred alone, whatever the number of threads.
// A NaN or an infinity reaches only the outputs whose box windows hold it,
// as in a direct sum over each window (images holding one take a slower
// path that counts them beside the running sums).
template <class P>
Image<P> gaussian(const Image<P>& image, float sigma);

}  // namespace osprane::raster
