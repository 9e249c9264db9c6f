// One point-colour sample: a colour picked in the photo and how the colours
// near it are shifted.
#pragma once

#include <span>

#include "json/declare.h"

namespace osprane::develop::settings {

struct PointColor {
  // The sampled colour in OkLCh: lightness 0..1, chroma, hue angle in degrees.
  double lum = 0.5;
  double chroma = 0.1;
  double hue = 0.0;
  double hue_shift = 0.0;
  double sat_shift = 0.0;
  double lum_shift = 0.0;
  double variance = 0.0;
  double range = 50.0;
  double hue_range = 50.0;
  double sat_range = 50.0;
  double lum_range = 50.0;

  // Equality of two lists of the same length, sample by sample in order.
  // The caller compares the lengths first.
  static bool slice_eq(std::span<const PointColor> a, std::span<const PointColor> b);

  friend bool operator==(const PointColor&, const PointColor&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/point_color_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::PointColor);
