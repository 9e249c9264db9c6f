// The two global colour-intensity sliders.
#pragma once

#include "json/declare.h"

namespace osprane::develop::settings {

struct ColorAdj {
  double vibrance = 0.0;
  double saturation = 0.0;

  friend bool operator==(const ColorAdj&, const ColorAdj&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/color_adj_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::ColorAdj);
