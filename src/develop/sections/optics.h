// Lens corrections: automatic chromatic aberration removal, the strengths of
// the embedded lens-profile corrections, defringing and manual corrections.
#pragma once

#include <string>

#include "json/declare.h"

namespace osprane::develop::settings {

struct Optics {
  bool remove_ca = false;
  // Apply the photo's embedded lens data, scaled by the two profile strengths.
  bool lens_profile = false;
  double profile_distortion = 100.0;  // percent of the recorded correction
  double profile_vignetting = 100.0;
  double defringe_purple_amount = 0.0;
  // Hue band of purple fringes: 0 to 100 spans the hues 240 to 360 degrees.
  double defringe_purple_hue_lo = 30.0;
  double defringe_purple_hue_hi = 70.0;
  double defringe_green_amount = 0.0;
  // Hue band of green fringes: 0 to 100 spans the hues 90 to 210 degrees.
  double defringe_green_hue_lo = 40.0;
  double defringe_green_hue_hi = 60.0;
  double distortion = 0.0;
  double vignetting = 0.0;
  double vignetting_midpoint = 50.0;
  double ca_red = 0.0;
  double ca_blue = 0.0;

  // The debug text "Optics { remove_ca: false, ... }" naming every field.
  // Render planning hashes it, so it tells apart any two records that differ
  // in any bit of any field (0 and -0 give different texts).
  std::string fmt() const;

  friend bool operator==(const Optics&, const Optics&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/optics_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::Optics);
