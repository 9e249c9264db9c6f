// Lens blur: carried with the settings, compared and fingerprinted, but not
// rendered.
#pragma once

#include "json/declare.h"

namespace osprane::develop::settings {

struct LensBlur {
  bool enabled = false;
  double amount = 0.0;
  double focal_distance = 0.0;
  double focal_range = 0.0;

  friend bool operator==(const LensBlur&, const LensBlur&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/lens_blur_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::LensBlur);
