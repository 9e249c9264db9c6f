// Calibration: a shadows tint and a hue and saturation change for each of the
// three primaries, in percent.
#pragma once

#include "json/declare.h"

namespace osprane::develop::settings {

struct Calibration {
  double shadows_tint = 0.0;
  double red_hue = 0.0;
  double red_sat = 0.0;
  double green_hue = 0.0;
  double green_sat = 0.0;
  double blue_hue = 0.0;
  double blue_sat = 0.0;

  friend bool operator==(const Calibration&, const Calibration&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/calibration_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::Calibration);
