// The black-and-white mix: one weight per colour band, in percent.
#pragma once

#include "json/declare.h"

namespace osprane::develop::settings {

struct BwMix {
  double red = 0.0;
  double orange = 0.0;
  double yellow = 0.0;
  double green = 0.0;
  double aqua = 0.0;
  double blue = 0.0;
  double purple = 0.0;
  double magenta = 0.0;

  friend bool operator==(const BwMix&, const BwMix&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/bw_mix_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::BwMix);
