// The eight-band colour mixer: a hue, saturation and luminance change per
// colour band.
#pragma once

#include "json/declare.h"

namespace osprane::develop::settings {

struct Hsl {
  double hue = 0.0;
  double sat = 0.0;
  double lum = 0.0;

  friend bool operator==(const Hsl&, const Hsl&) = default;
};

// Bands in band-number order 0 to 7.
struct Mixer {
  Hsl red;
  Hsl orange;
  Hsl yellow;
  Hsl green;
  Hsl aqua;
  Hsl blue;
  Hsl purple;
  Hsl magenta;

  // True when every one of the 24 numbers equals 0 (-0 counts as 0, a NaN
  // does not); no tolerance.
  bool is_neutral() const;

  friend bool operator==(const Mixer&, const Mixer&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/mixer_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::Hsl);
OSPRANE_JSON_DECLARE(osprane::develop::settings::Mixer);
