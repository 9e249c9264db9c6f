// The twenty numbers one mask applies to the pixels it covers. Field names
// are also the adjustments' names everywhere else (commands, mask effects,
// the mask panel). The record keeps what it is given; the editing commands
// clamp.
#pragma once

#include "json/declare.h"

namespace osprane::develop::settings {

struct LocalAdjustments {
  double temp = 0.0;        // strength; warms (+) or cools (-)
  double tint = 0.0;        // strength; toward magenta (+) or green (-)
  double exposure = 0.0;    // stops
  double contrast = 0.0;
  double highlights = 0.0;
  double shadows = 0.0;
  double whites = 0.0;
  double blacks = 0.0;
  double texture = 0.0;
  double clarity = 0.0;
  double dehaze = 0.0;
  double hue = 0.0;         // +-100 turns hues by +-0.6 radian
  double saturation = 0.0;
  double sharpness = 0.0;
  double noise = 0.0;
  double moire = 0.0;
  double defringe = 0.0;    // only positive values act
  double color_hue = 0.0;   // degrees, sRGB hue of the colour tone
  double color_sat = 0.0;   // strength of the colour tone; <= 0 means none
  double amount = 100.0;    // percent; the mask's coverage is scaled by amount / 100

  friend bool operator==(const LocalAdjustments&, const LocalAdjustments&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/local/local_adjustments_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::LocalAdjustments);
