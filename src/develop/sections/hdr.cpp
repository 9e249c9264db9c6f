#include "develop/sections/hdr.h"

#include <algorithm>
#include <cmath>

namespace osprane::develop::settings {

bool Hdr::is_default() const {
  return !enabled && max_ev == 3.0 && sdr_brightness == 0.0 && sdr_contrast == 0.0 &&
         sdr_highlights == 0.0 && sdr_shadows == 0.0 && sdr_whites == 0.0 && sdr_clarity == 0.0;
}

float Hdr::peak() const {
  if (!enabled) return 1.0f;
  double stops = std::isfinite(max_ev) ? max_ev : 3.0;
  stops = std::min(std::max(stops, 0.0), 5.0);
  return std::exp2(static_cast<float>(stops));
}

}  // namespace osprane::develop::settings
