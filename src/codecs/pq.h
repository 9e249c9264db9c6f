// The SMPTE ST 2084 (PQ) signal of an absolute luminance, as the HDR
// writers store it.
#pragma once

#include <algorithm>
#include <cmath>

namespace osprane::codecs {

// Luminance in cd/m² (0 and up; 10000 and above give 1) to the PQ signal
// 0..1, in single precision.
inline float pq_encode(float nits) {
  const float y = std::min(std::max(nits, 0.0f) / 10000.0f, 1.0f);
  const float p = std::pow(y, 0.1593017578125f);
  return std::pow((0.8359375f + 18.8515625f * p) / (1.0f + 18.6875f * p), 78.84375f);
}

}  // namespace osprane::codecs
