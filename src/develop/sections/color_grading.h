// Colour grading: four colour wheels with blending and balance.
#pragma once

#include "json/declare.h"

namespace osprane::develop::settings {

struct Wheel {
  double hue = 0.0;  // degrees
  double sat = 0.0;
  double lum = 0.0;

  friend bool operator==(const Wheel&, const Wheel&) = default;
};

struct ColorGrading {
  Wheel shadows;
  Wheel midtones;
  Wheel highlights;
  Wheel global;
  double blending = 50.0;
  double balance = 0.0;

  // True when no wheel has saturation or luminance: the saturations and
  // luminances of all four wheels equal 0 (-0 counts, a NaN does not).
  // Hues, blending and balance do not matter.
  bool is_neutral() const;

  friend bool operator==(const ColorGrading&, const ColorGrading&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/color_grading_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::Wheel);
OSPRANE_JSON_DECLARE(osprane::develop::settings::ColorGrading);
