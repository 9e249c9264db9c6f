// Sharpening and noise reduction.
#pragma once

#include "json/declare.h"

namespace osprane::develop::settings {

struct Detail {
  double sharpen_amount = 0.0;
  double sharpen_radius = 1.0;
  double sharpen_detail = 25.0;
  // Above 0, sharpening is held back where local detail is weak.
  double sharpen_masking = 0.0;
  double nr_luminance = 0.0;
  double nr_detail = 50.0;
  double nr_contrast = 0.0;
  double nr_color = 0.0;
  double nr_color_detail = 50.0;
  double nr_color_smoothness = 50.0;

  friend bool operator==(const Detail&, const Detail&) = default;
};

}  // namespace osprane::develop::settings

// Reading and writing; the JSON form is declared in develop/sections/detail_json.h.
OSPRANE_JSON_DECLARE(osprane::develop::settings::Detail);
