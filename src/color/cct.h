// White balance as colour temperature and tint, converted to and from a
// chromaticity through the Planckian locus, and the white-balance matrix of
// an RGB space for an illuminant.
//
// Tint is the signed distance from the locus in the CIE 1960 uv diagram,
// along the locus normal, in units of 1/3000 uv: positive towards green
// (larger v), negative towards magenta.
#pragma once

#include "color/spaces.h"

namespace osprane::color {

// A point of the CIE 1960 uv diagram.
struct Uv {
  double u = 0;
  double v = 0;
  friend constexpr bool operator==(const Uv&, const Uv&) = default;
};

struct TempTint {
  double temperature = 0;  // kelvin
  double tint = 0;
  friend constexpr bool operator==(const TempTint&, const TempTint&) = default;
};

// The temperatures xy_to_temp_tint can give.
inline constexpr double MIN_TEMPERATURE = 1000.0;
inline constexpr double MAX_TEMPERATURE = 50000.0;

Uv xy_to_uv(Xy c);
Xy uv_to_xy(Uv p);

// The Planckian locus at a temperature. Between 1667 K and 25 000 K it is the
// cubic approximation of Kim et al.; outside, a straight line in mired
// continues it. Temperatures below 1000 K (and NaN) count as 1000 K.
Uv locus_uv(double temperature);

Xy temp_tint_to_xy(double temperature, double tint);

// The temperature (always within 1000 K to 50 000 K) and tint whose locus
// point lies nearest the chromaticity in uv.
TempTint xy_to_temp_tint(Xy c);

// Linear RGB of the space lit by the illuminant to the RGB it has under the
// space's own white; the illuminant itself (Y = 1) becomes (1, 1, 1).
Mat3 wb_matrix(const RgbSpace& space, Xy illuminant);

}  // namespace osprane::color
