// Texture, clarity and dehaze.
#pragma once

#include "json/declare.h"

namespace osprane::develop::settings {

struct Effects {
  double texture = 0.0;
  double clarity = 0.0;
  double dehaze = 0.0;

  friend bool operator==(const Effects&, const Effects&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/effects_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::Effects);
