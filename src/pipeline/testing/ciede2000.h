// Test support: CIE colour differences for comparing finished renders with
// other raw developers' exports.
#pragma once

#include <array>

namespace osprane::pipeline::testing {

using Lab = std::array<double, 3>;

// CIEDE2000 with kL = kC = kH = 1.
double ciede2000(const Lab& a, const Lab& b);

// CIE L*a*b* (D65 white) of an sRGB-encoded colour with channels 0..1.
Lab lab_of_srgb(const std::array<double, 3>& encoded);

}  // namespace osprane::pipeline::testing
