// The per-pixel core of highlight reconstruction: given a pixel with at
// least one clipped channel and the colour evidence gathered around it, the
// colour it should have. Clipped channels are raised to fit a chosen
// chromaticity while unclipped channels keep their measured values;
// candidates are blended by how reliable they are, and a rebuild that had
// to invent far more brightness than the unclipped channels allow is pulled
// toward neutral. All single precision.
#pragma once

#include <algorithm>
#include <array>
#include <optional>

namespace osprane::raw::highlight {

using Triple = std::array<float, 3>;
using Clipped = std::array<bool, 3>;

// Maxima and minima that skip a NaN operand (a NaN never replaces the
// other value), inlined where the library's fmax and fmin are calls.
inline float max_of(float a, float b) { return (b > a || a != a) ? b : a; }
inline float min_of(float a, float b) { return (b < a || a != a) ? b : a; }

// x^2 (3 - 2x) of x clamped to [0, 1].
inline float smoothstep(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return x * x * (3.0f - 2.0f * x);
}

// The pixel under chromaticity q (shares of the balanced sum): its clipped
// channels raised to q times a brightness estimated from the unclipped ones,
// never lowered. v: camera values, b: balanced values, t: clip threshold,
// ymax: the balanced clip level of the most amplified channel. Nothing when
// no unclipped channel with a share above 0.001 can carry the brightness.
std::optional<Triple> rebuild(const Triple& v, const Triple& b, const Clipped& clipped, const Triple& q, float t,
                              float ymax);

// How strongly, in stops (0 or more), the measured channels contradict
// chromaticity q: the clipped channels' lower bound on the brightness
// against the tightest upper bound of the unclipped ones.
float contradiction(const Triple& v, const Triple& b, const Clipped& clipped, const Triple& q, float t);

// What the reconstruction knows around one clipped pixel.
struct Evidence {
  Triple multipliers;           // white balance, positive
  Triple neutral;               // validated neutral n
  Triple neutral_shares;        // n / (n_r + n_g + n_b)
  float threshold = 0.99f;      // t
  std::array<float, 3> chroma;  // pyramid sample: red share, blue share, coverage
  std::optional<Triple> rim;    // rim colour sample, when there is a rim
};

// The new camera values of a pixel with the given clipped channels.
Triple rebuild_pixel(const Triple& v, const Clipped& clipped, const Evidence& evidence);

}  // namespace osprane::raw::highlight
