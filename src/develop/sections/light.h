// The six basic tone sliders.
#pragma once

#include "json/declare.h"

namespace osprane::develop::settings {

struct Light {
  double exposure = 0.0;
  double contrast = 0.0;
  double highlights = 0.0;
  double shadows = 0.0;
  double whites = 0.0;
  double blacks = 0.0;

  friend bool operator==(const Light&, const Light&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/light_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::Light);
