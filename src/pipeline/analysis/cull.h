// Measurements behind assisted culling: a sharpness score, the share of
// clipped pixels, and a small signature of the picture's layout whose
// correlation tells similar photos apart. All work on a luma thumbnail of at
// most 512 pixels on its long side.
#pragma once

#include <array>
#include <cstddef>

#include "raster/image.h"

namespace osprane::pipeline::cull {

inline constexpr std::size_t THUMB_LONG_SIDE = 512;
inline constexpr std::size_t THUMB_MIN_SIDE = 8;
inline constexpr std::size_t SIGNATURE_SIZE = 64;

using Signature = std::array<float, SIGNATURE_SIZE>;

// sRGB-encoded luminance (0..1) of the linear Rec.2020 source, each value
// the mean over the source pixels under it; at least 8 pixels a side (small
// sources repeat pixels). An empty source reads as black.
raster::Image<float> luma(const raster::Image<raster::Rgb>& source);

// 0..100: the 90th percentile of the Laplacian energy of 16 x 16 tiles.
float sharpness(const raster::Image<raster::Rgb>& source);

// The share of pixels with a channel at or above 0.985 or with all three at
// or below 0.002 (0 for an empty image).
float clipped(const raster::Image<raster::Rgb>& source);

// The mean luma of an 8 x 8 grid of cells, centred and scaled to length 1
// (all zero for a uniform picture).
Signature signature(const raster::Image<raster::Rgb>& source);

// The correlation of two signatures, -1..1.
float similarity(const Signature& a, const Signature& b);

// All three measures of one source, its luma computed once: equal to
// sharpness, clipped and signature called one after another.
struct Measures {
  float sharpness = 0.0f;
  float clipped = 0.0f;
  Signature signature{};
};
Measures measure(const raster::Image<raster::Rgb>& source);

}  // namespace osprane::pipeline::cull
