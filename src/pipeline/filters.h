// Edge-preserving smoothing of single-channel float planes: the self-guided
// filter (whose mean is the three-box Gaussian of the raster blur, not a
// box mean), its subsampled form for large radii, and the separable running
// median that pre-filters the tone base. Every function is pure and returns
// a new plane of the input's size; pixel loops run row-parallel on the
// shared pool and give the same bits for any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "raster/image.h"

namespace osprane::pipeline::filters {

using Plane = raster::Image<float>;

// The guided filter's smoothed linear coefficients: output = A·I + B.
struct GuidedCoeffs {
  Plane a;
  Plane b;
};

// The subsampling factor of guided_fast for a scale r: floor(r / 3) within
// 1..16, as an integer and as a float. The GPU back end asks this too so
// that both back ends subsample alike.
struct FastStep {
  std::uint32_t factor = 1;
  float factor_f = 1.0f;
};

// Largest subsampling factor of guided_fast.
inline constexpr std::uint32_t kMaxGuidedStep = 16;

// M = G(I), S = G(I²); a = v / (eps + v) with v = max(S − M², 0);
// b = M − a·M; A = G(a), B = G(b), G the Gaussian of sigma r.
GuidedCoeffs guided_coeffs(const Plane& plane, float r, float eps);

// A·I + B per pixel; A and B must have the plane's size.
Plane guided_apply(const Plane& plane, const Plane& a, const Plane& b);

// The self-guided filter: guided_apply of the plane with its own
// coefficients.
Plane guided(const Plane& plane, float r, float eps);

FastStep guided_fast_step(float r);

// The coefficients computed on a copy shrunk by guided_fast_step(r) (box
// filter, sizes rounded up) at scale r / factor, stretched back with the
// triangle filter and applied to the full plane; plain `guided` when the
// factor is below 2.
Plane guided_fast(const Plane& plane, float r, float eps);

// The running median of window 2k + 1 along each row, then along each
// column of that result; edge samples repeat. Samples are ordered by the
// IEEE total order, so a NaN comes out only where it is the middle sample.
Plane median_hv(const Plane& plane, std::size_t k);

// dst[i] = the median of src[clamp(i + j, 0, n − 1)] for j = −k..k, for
// every i of dst (src and dst may differ in length; an empty src leaves dst
// untouched).
void median_row(std::span<const float> src, std::span<float> dst, std::size_t k);

// The plane with rows and columns exchanged.
Plane transpose(const Plane& plane);

}  // namespace osprane::pipeline::filters
